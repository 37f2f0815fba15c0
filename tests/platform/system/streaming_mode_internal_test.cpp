// Runs with "wlanapi.dll" hidden (see tests/CMakeLists.txt): the system's own only ever has no interfaces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/streaming_mode.hpp"
#include "qel/realtime_streaming.hpp"
#include "tests/support/runtime.hpp"

namespace {

using qel::RealtimeStreamingNetworkingEnabler;
using test::hasLineWith;
using testing::ElementsAre;

// The API calls in the order they came, as text. The fake functions append to it, and the tests
// compare the whole sequence.
std::vector<std::string> g_calls;
DWORD g_openError = ERROR_SUCCESS;
DWORD g_enumError = ERROR_SUCCESS;
DWORD g_setError = ERROR_SUCCESS;

// Two interfaces, of which the second is connected.
alignas(WLAN_INTERFACE_INFO_LIST) unsigned char g_interfaces[sizeof(WLAN_INTERFACE_INFO_LIST) +
                                                             2 * sizeof(WLAN_INTERFACE_INFO)];

// Rebuilt at each enumeration in the same static bytes, as the list is a structure of variable
// length. The first field of the GUID numbers the interfaces, so "set 2" in the record means the
// connected one.
WLAN_INTERFACE_INFO_LIST* makeInterfaces() {
    std::memset(g_interfaces, 0, sizeof g_interfaces);
    auto* const list = reinterpret_cast<WLAN_INTERFACE_INFO_LIST*>(g_interfaces);
    list->dwNumberOfItems = 2;
    list->InterfaceInfo[0].isState = wlan_interface_state_disconnected;
    list->InterfaceInfo[0].InterfaceGuid.Data1 = 1;
    list->InterfaceInfo[1].isState = wlan_interface_state_connected;
    list->InterfaceInfo[1].InterfaceGuid.Data1 = 2;
    return list;
}

// An address that is sure to be unique and not null; nothing reads through it. It lets the close
// function recognise the handle that open gave out.
HANDLE const kClient = &g_calls;

// The entries go by position, so they must keep the order of WlanApi's members. The null ones
// stand for functions that these tests do not expect to be called.
const qel::internal::WlanApi kRecording = {
    [](DWORD version, void*, DWORD* negotiated, HANDLE* client) WINAPI -> DWORD {
        g_calls.push_back("open " + std::to_string(version));
        // Fails after recording the call but before touching the outputs, so the caller gets no
        // handle to close.
        if (g_openError != ERROR_SUCCESS) return g_openError;
        *negotiated = version;
        *client = kClient;
        return ERROR_SUCCESS;
    },
    [](HANDLE client, void*) WINAPI -> DWORD {
        g_calls.emplace_back(client == kClient ? "close" : "close another");
        return ERROR_SUCCESS;
    },
    [](HANDLE, void*, WLAN_INTERFACE_INFO_LIST** list) WINAPI -> DWORD {
        // Recorded ahead of the error check, so that a failed enumeration shows in the sequence
        // too.
        g_calls.emplace_back("enumerate");
        if (g_enumError != ERROR_SUCCESS) return g_enumError;
        *list = makeInterfaces();
        return ERROR_SUCCESS;
    },
    [](void* memory) WINAPI { g_calls.emplace_back(memory == g_interfaces ? "free" : "free another"); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](HANDLE, const GUID* interface, WLAN_INTF_OPCODE opcode, DWORD size, void* data, void*)
        WINAPI -> DWORD {
            // A wrong opcode or size leaves no "set" in the record, which makes the expected
            // sequence fail.
            if (opcode != wlan_intf_opcode_media_streaming_mode || size != sizeof(BOOL)) {
                return ERROR_INVALID_PARAMETER;
            }
            g_calls.push_back("set " + std::to_string(interface->Data1) + " to " +
                              std::to_string(*static_cast<BOOL*>(data)));
            return g_setError;
        },
};

class StreamingMode : public testing::Test {
protected:
    // The record is global and would otherwise still hold the calls of the test before.
    void SetUp() override { g_calls.clear(); }

    // As a member it is in place before the test body makes its first holder. The plain test at
    // the end goes without the fixture and so without this table.
    const test::Override<const qel::internal::WlanApi*> supplied_{qel::internal::g_suppliedWlanApi,
                                                                  &kRecording};
};

TEST_F(StreamingMode, FirstHolderSwitchesOnAndLastOff) {
    // Held by pointer, so that the test can release it at a chosen moment.
    auto first = std::make_unique<RealtimeStreamingNetworkingEnabler>();
    // Interface 1 is disconnected and gets no "set"; the list is freed once the switching is done.
    EXPECT_THAT(g_calls, ElementsAre("open 1", "enumerate", "set 2 to 1", "free"));
    {
        const RealtimeStreamingNetworkingEnabler second;
        EXPECT_EQ(second.refCount(), 2U);
    }
    EXPECT_EQ(first->refCount(), 1U);
    // Still the four calls from the start: the second holder neither switched on when it came nor
    // off when it went.
    EXPECT_EQ(g_calls.size(), 4U);
    first.reset();
    // Switching off enumerates afresh instead of keeping the first list, and the client handle is
    // closed last.
    EXPECT_THAT(g_calls, ElementsAre("open 1", "enumerate", "set 2 to 1", "free", "enumerate", "set 2 to 0",
                                     "free", "close"));
}

TEST_F(StreamingMode, LogsWhatTheInterfaceAnswers) {
    struct Case {
        DWORD error;
        std::string line;
    };
    for (const Case& c : {Case{ERROR_SUCCESS, "streaming mode successfully switched "},
                          Case{ERROR_ACCESS_DENIED, "failed to switch streaming mode "}}) {
        SCOPED_TRACE(c.line);
        const test::LogCapture log("qel");
        const test::Override setError(g_setError, c.error);
        {
            // Lives in a block of its own because the "off" line is logged only when it goes.
            const RealtimeStreamingNetworkingEnabler holder;
        }
        for (const char* state : {"on", "off"}) {
            EXPECT_THAT(log.texts(), hasLineWith("qel::switchRealtimeStreamingMode(): " + c.line + state));
        }
    }
}

TEST_F(StreamingMode, SwitchesNothingWithoutAClientHandle) {
    const test::LogCapture log("qel");
    const test::Override openError(g_openError, ERROR_ACCESS_DENIED);
    {
        const RealtimeStreamingNetworkingEnabler holder;
        EXPECT_EQ(holder.refCount(), 1U);
    }
    // Without a handle the release has nothing to enumerate or close, though the holder was
    // counted as usual.
    EXPECT_THAT(g_calls, ElementsAre("open 1"));
    EXPECT_THAT(log.texts(), hasLineWith("qel::switchRealtimeStreamingMode(): WlanOpenHandle error 0x5"));
}

TEST_F(StreamingMode, ReportsInterfacesThatCannotBeListed) {
    const test::LogCapture log("qel");
    const test::Override enumError(g_enumError, ERROR_ACCESS_DENIED);
    {
        const RealtimeStreamingNetworkingEnabler holder;
    }
    // The handle was opened, so the release tries again and then closes it. There is no "free", as
    // a failed enumeration hands out no list.
    EXPECT_THAT(g_calls, ElementsAre("open 1", "enumerate", "enumerate", "close"));
    EXPECT_THAT(log.texts(),
                hasLineWith("qel::switchRealtimeStreamingMode(): failed WlanEnumInterfaces(): 5 ("));
}

TEST(StreamingModeWithoutWireless, OnlyCountsHolders) {
    const test::LogCapture log("qel");
    {
        const RealtimeStreamingNetworkingEnabler first;
        const RealtimeStreamingNetworkingEnabler second;
        EXPECT_EQ(first.refCount(), 2U);
    }
    // One line for two holders: only the first tries to load the library, and the releases log
    // nothing.
    EXPECT_THAT(log.texts(), ElementsAre("qel::switchRealtimeStreamingMode(): Loading wlanapi.dll failed"));
    // The next first holder tries again.
    {
        const RealtimeStreamingNetworkingEnabler again;
    }
    EXPECT_EQ(log.texts().size(), 2U);
}

}  // namespace
