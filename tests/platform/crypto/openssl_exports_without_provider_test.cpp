// Without the system's RSA provider the DLL's RAND_poll has no source, which shows that it is ours and not
// the static OpenSSL's namesake, which seeds itself from elsewhere.
#include <windows.h>

#include <gtest/gtest.h>

#include <bit>

#include "qel/openssl.hpp"

namespace {

TEST(OpensslExportsWithoutProvider, RandPollFindsNoSource) {
    EXPECT_EQ(RAND_poll(), 0);
    const auto byName =
        std::bit_cast<int (*)()>(GetProcAddress(GetModuleHandleW(L"vantrel.dll"), "RAND_poll"));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName(), 0);
    EXPECT_EQ(SSL_library_init(), 1);
}

}  // namespace
