#include <winsock2.h>

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/core/log.hpp"
#include "platform/sockets/socket_call.hpp"
#include "qel/socket.hpp"

namespace qel {
namespace {

// How a SockoptValue is passed to the system.
enum class Form { kNumber, kFlag, kLinger };

struct Level {
    int level;
    int name;
};

struct Option {
    SockoptKey key;
    Form form;
    Level primary;
    Level fallback;  // tried when the primary fails; {0, 0} for none
};

constexpr Level kNone = {0, 0};

constexpr Option kOptions[] = {
    {kSockoptBroadcast, Form::kFlag, {SOL_SOCKET, SO_BROADCAST}, kNone},
    // A socket that is IPv6 only has no IPv4 level.
    {kSockoptHopLimit, Form::kNumber, {IPPROTO_IP, IP_TTL}, {IPPROTO_IPV6, IPV6_UNICAST_HOPS}},
    {kSockoptKeepAlive, Form::kFlag, {SOL_SOCKET, SO_KEEPALIVE}, kNone},
    {kSockoptLinger, Form::kLinger, {SOL_SOCKET, SO_LINGER}, kNone},
    {kSockoptNoDelay, Form::kFlag, {IPPROTO_TCP, TCP_NODELAY}, kNone},
    {kSockoptReceiveBuffer, Form::kNumber, {SOL_SOCKET, SO_RCVBUF}, kNone},
    {kSockoptReuseAddress, Form::kFlag, {SOL_SOCKET, SO_REUSEADDR}, kNone},
    {kSockoptSendBuffer, Form::kNumber, {SOL_SOCKET, SO_SNDBUF}, kNone},
    {kSockoptReusePort, Form::kFlag, {SOL_SOCKET, SO_REUSEADDR}, kNone},
};

const Option* findOption(SockoptKey key) {
    const auto* const option = std::ranges::find(kOptions, key, &Option::key);
    return option == std::end(kOptions) ? nullptr : option;
}

// The system's 4 bytes of an option: an int, or the linger record.
union SystemValue {
    int number;
    linger lingering;
};
static_assert(sizeof(SystemValue) == sizeof(int));

SystemValue toSystem(Form form, const SockoptValue& value) {
    SystemValue system = {};
    switch (form) {
    case Form::kNumber: system.number = value.number; break;
    case Form::kFlag: system.number = value.flag ? 1 : 0; break;
    case Form::kLinger:
        system.lingering.l_onoff = value.linger.enabled ? 1 : 0;
        system.lingering.l_linger = static_cast<u_short>(value.linger.seconds);
        break;
    }
    return system;
}

SockoptValue fromSystem(Form form, const SystemValue& system) {
    SockoptValue value = {};
    switch (form) {
    case Form::kNumber: value.number = system.number; break;
    case Form::kFlag: value.number = system.number != 0 ? 1 : 0; break;
    case Form::kLinger:
        value.linger.enabled = system.lingering.l_onoff != 0;
        value.linger.seconds = system.lingering.l_linger;
        break;
    }
    return value;
}

bool set(Socket socket, Level at, const SystemValue& value) {
    return setsockopt(socket, at.level, at.name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

// Some options are written by the system as a single byte, so the value starts as 0.
bool get(Socket socket, Level at, SystemValue& value) {
    value = {};
    int length = sizeof value;
    return getsockopt(socket, at.level, at.name, reinterpret_cast<char*>(&value), &length) == 0;
}

}  // namespace

bool socketSetOption(Socket socket, SockoptKey key, const SockoptValue& value) {
    const Option* const option = findOption(key);
    if (option) {
        const SystemValue system = toSystem(option->form, value);
        if (set(socket, option->primary, system)) return true;
        if (option->fallback.level != 0 && set(socket, option->fallback, system)) return true;
    }
    const int error = WSAGetLastError();
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::sockeSetOption(): socket %u, setsockopt(): %d (%s)\n", socket,
            error, priv::systemErrorText(error));
    return false;
}

bool socketOption(Socket socket, SockoptKey key, SockoptValue& value) {
    const Option* const option = findOption(key);
    if (option) {
        SystemValue system;
        if (get(socket, option->primary, system) ||
            (option->fallback.level != 0 && get(socket, option->fallback, system))) {
            value = fromSystem(option->form, system);
            return true;
        }
    }
    const int error = WSAGetLastError();
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::sockeOption(): socket %u, getsockopt(): %d (%s)\n", socket, error,
            priv::systemErrorText(error));
    return false;
}

}  // namespace qel
