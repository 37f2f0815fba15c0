// The system's quality-of-service service is a stub here that refuses every flow, so the tests supply its
// functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sockets/quality_of_service.hpp"
#include "qel/socket.hpp"
#include "tests/support/runtime.hpp"

namespace {

using qel::internal::QosTrafficType;
using test::hasLineWith;
using testing::ElementsAre;

struct Service {
    std::vector<std::string> calls;
    bool createFails = false;
    bool addFails = false;
    bool closeFails = false;
    QosTrafficType type = qel::internal::kQosControl;
    qel::SockAddr destination;
} g_service;

// Any non-null address that the functions below can recognise will do, as they compare the handle
// and never open it.
HANDLE const kHandle = &g_service;
// Not an open socket. The recording functions only write its number into the call list.
constexpr qel::Socket kSocket = 1234;
// The size of an IPv6 socket address. The add function copies this many bytes whatever the family,
// so a destination must have that many to read.
constexpr std::size_t kIPv6AddressSize = 28;

// The entries are positional: create, add, close. Each one records its call before it looks at its
// failure switch, so refused calls show up in the list too.
const qel::internal::QwaveApi kRecording = {
    [](qel::internal::QosVersion* version, HANDLE* handle) WINAPI -> BOOL {
        g_service.calls.push_back("create " + std::to_string(version->major) + "." +
                                  std::to_string(version->minor));
        if (g_service.createFails) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        *handle = kHandle;
        return TRUE;
    },
    [](HANDLE handle, SOCKET socket, sockaddr* destination, QosTrafficType type, DWORD flags,
       qel::internal::QosFlowId* flow) WINAPI -> BOOL {
        // The suffixes appear only when they apply. A foreign handle adds " elsewhere", so an
        // exact match on "add 1234 non-adaptive" also proves that the created handle was passed on
        // and that no destination was.
        g_service.calls.push_back("add " + std::to_string(socket) + (handle == kHandle ? "" : " elsewhere") +
                                  (destination ? " towards" : "") +
                                  (flags == qel::internal::kQosNonAdaptiveFlow ? " non-adaptive" : ""));
        g_service.type = type;
        if (destination) std::memcpy(g_service.destination.bytes, destination, kIPv6AddressSize);
        if (g_service.addFails) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        *flow = 7;
        return TRUE;
    },
    [](HANDLE handle) WINAPI -> BOOL {
        g_service.calls.emplace_back(handle == kHandle ? "close" : "close another");
        if (g_service.closeFails) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return TRUE;
    },
};

class QualityOfService : public test::RuntimeTest {
protected:
    // The state is reset before each test because g_service outlives them all, and a leftover
    // failure switch or call would spoil the next expectations.
    void SetUp() override {
        RuntimeTest::SetUp();
        g_service = {};
        qel::internal::g_suppliedQwaveApi = &kRecording;
    }
    void TearDown() override {
        // Takes the table away again, so that code running after this test does not call into the
        // recording.
        qel::internal::g_suppliedQwaveApi = nullptr;
        RuntimeTest::TearDown();
    }
};

// The DSCP is both input and output: 46 goes in and 40, the value of the class it falls into,
// comes out. The cases sit on both edges of each band: 56 to 63, 40 to 55, 8 to 39, and 0 to 7.
TEST_F(QualityOfService, GivesEachDscpItsTrafficType) {
    const struct {
        unsigned requested;
        QosTrafficType type;
        unsigned granted;
    } cases[] = {
        {63, qel::internal::kQosVoice, 56},      {56, qel::internal::kQosVoice, 56},
        {55, qel::internal::kQosAudioVideo, 40}, {46, qel::internal::kQosAudioVideo, 40},
        {40, qel::internal::kQosAudioVideo, 40}, {39, qel::internal::kQosBackground, 8},
        {8, qel::internal::kQosBackground, 8},   {7, qel::internal::kQosBestEffort, 0},
        {0, qel::internal::kQosBestEffort, 0},
    };
    for (const auto& c : cases) {
        // A fresh variable for each case, as the call overwrites it with the granted value.
        unsigned dscp = c.requested;
        const qel::priv::QosHandle handle =
            qel::priv::setWindowsQwaveQOSSocketProperty(kSocket, nullptr, dscp);
        EXPECT_EQ(handle, kHandle) << c.requested;
        EXPECT_EQ(g_service.type, c.type) << c.requested;
        EXPECT_EQ(dscp, c.granted) << c.requested;
    }
}

TEST_F(QualityOfService, AddsTheSocketTowardsItsDestination) {
    // An IPv6 address fills all 28 bytes that are copied and compared.
    const qel::SockAddr destination = qel::sockAddrLoopback(qel::kSocketFamilyIPv6, 5004);
    unsigned dscp = 46;
    const qel::priv::QosHandle handle =
        qel::priv::setWindowsQwaveQOSSocketProperty(kSocket, &destination, dscp);
    ASSERT_EQ(handle, kHandle);
    EXPECT_EQ(std::memcmp(g_service.destination.bytes, destination.bytes, kIPv6AddressSize), 0);
    qel::priv::clearWindowsQwaveQOSSocketProperty(handle);
    // Clearing a null handle must do nothing, which the single "close" in the list below confirms.
    qel::priv::clearWindowsQwaveQOSSocketProperty(nullptr);
    EXPECT_THAT(g_service.calls, ElementsAre("create 1.0", "add 1234 towards non-adaptive", "close"));
}

TEST_F(QualityOfService, ReportsARefusal) {
    const test::LogCapture log("qel");
    unsigned dscp = 46;
    g_service.createFails = true;
    EXPECT_EQ(qel::priv::setWindowsQwaveQOSSocketProperty(kSocket, nullptr, dscp), nullptr);
    // 50 is ERROR_NOT_SUPPORTED, the error that the create function sets.
    EXPECT_THAT(log.texts(), hasLineWith("qel::priv::setWindowsQwaveQOSSocketProperty(): socket 1234, "
                                         "QOSCreateHandle(): 50 ("));

    // The handle does not outlive a flow that was refused.
    g_service = {};
    // The reset above also emptied the call list, so the list below covers this attempt alone.
    g_service.addFails = true;
    EXPECT_EQ(qel::priv::setWindowsQwaveQOSSocketProperty(kSocket, nullptr, dscp), nullptr);
    EXPECT_THAT(g_service.calls, ElementsAre("create 1.0", "add 1234 non-adaptive", "close"));
    EXPECT_THAT(log.texts(), hasLineWith("qel::priv::setWindowsQwaveQOSSocketProperty(): socket 1234, "
                                         "QOSAddSocketToFlow(): 5 ("));

    g_service = {};
    // The test takes no status from the clearing call, so the log is where the failure shows. 6 is
    // ERROR_INVALID_HANDLE.
    g_service.closeFails = true;
    qel::priv::clearWindowsQwaveQOSSocketProperty(kHandle);
    EXPECT_THAT(log.texts(), hasLineWith("qel::priv::clearWindowsQwaveQOSSocketProperty(): handle "));
    EXPECT_THAT(log.texts(), hasLineWith(", QOSCloseHandle(): 6 ("));
}

// Without a supplied table the system's own is loaded, and refuses.
TEST_F(QualityOfService, GivesNoFlowWhereTheSystemHasNone) {
    // Undoes what SetUp installed, for this test only.
    qel::internal::g_suppliedQwaveApi = nullptr;
    const test::LogCapture log("qel");
    // A real socket, since this call goes past the recording functions.
    const qel::Socket socket = qel::socketCreate(qel::kSocketFamilyIPv4, qel::kSocketDatagram, false);
    unsigned dscp = 46;
    EXPECT_EQ(qel::priv::setWindowsQwaveQOSSocketProperty(socket, nullptr, dscp), nullptr);
    // Closing works on a copy, so that the number is still at hand for the expected log line.
    qel::Socket closing = socket;
    qel::socketClose(closing);
    EXPECT_THAT(log.texts(), hasLineWith("qel::priv::setWindowsQwaveQOSSocketProperty(): socket " +
                                         std::to_string(socket) + ", QOSCreateHandle(): "));
}

}  // namespace
