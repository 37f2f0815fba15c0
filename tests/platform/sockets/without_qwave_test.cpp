// Runs with "qwave.dll" hidden (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include "qel/socket.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::hasLineWith;

class WithoutQwave : public test::RuntimeTest {};

TEST_F(WithoutQwave, GivesNoFlow) {
    const test::LogCapture log("qel");
    qel::Socket socket = qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketDatagram, false);
    // The value goes in as a named variable so that the test can check it afterwards: a null flow
    // must leave 46 as it was.
    unsigned dscp = 46;
    EXPECT_EQ(qel::priv::setWindowsQwaveQOSSocketProperty(socket, nullptr, dscp), nullptr);
    EXPECT_EQ(dscp, 46U);
    qel::socketClose(socket);
    // The text after the colon is left open, so the reason given for the failed load may vary.
    EXPECT_THAT(log.texts(), hasLineWith("Could not load qwave.dll: "));
}

}  // namespace
