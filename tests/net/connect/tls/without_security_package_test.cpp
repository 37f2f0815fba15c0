// Stream TLS in a process whose system lacks the security package (hidden by the test's set-up).
#include <gtest/gtest.h>

#include "tests/support/runtime.hpp"
#include "vtnet/tls.hpp"

namespace {

TEST(TlsWithoutSecurityPackage, EndsTheProcessAtTheFirstCall) {
    ASSERT_TRUE(auf::init());
    EXPECT_FATAL(vtnet::tlsCreate(false, nullptr, vtnet::TlsVersion::kTls10To12, nullptr, 0), 22,
                 "getTlsBackend(): attempt to use TSL without backend implementation");
    auf::stop();
}

}  // namespace
