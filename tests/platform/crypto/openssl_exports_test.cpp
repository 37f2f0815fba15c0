// OpenSSL's two entry points, as a host that was written against OpenSSL reaches them.
#include <windows.h>

#include <gtest/gtest.h>

#include <bit>

#include "qel/openssl.hpp"

namespace {

using EntryPoint = int (*)();

EntryPoint exported(const char* name) {
    return std::bit_cast<EntryPoint>(GetProcAddress(GetModuleHandleW(L"vantrel.dll"), name));
}

TEST(OpensslExports, SetUpAndSeedThroughTheImportsAndByName) {
    EXPECT_EQ(SSL_library_init(), 1);
    EXPECT_EQ(exported("SSL_library_init")(), 1);
    EXPECT_EQ(RAND_poll(), 1);
    ASSERT_NE(exported("RAND_poll"), nullptr);
    EXPECT_EQ(exported("RAND_poll")(), 1);
}

}  // namespace
