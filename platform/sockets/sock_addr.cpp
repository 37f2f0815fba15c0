/*
 * Builds, reads, parses and prints socket addresses held as plain bytes in the layout of
 * sockaddr_in or sockaddr_in6. The family stored at the start decides how the rest is read, so it
 * has to be set before the port or the host; without a known family the setters do nothing and the
 * getters return zero or null. Parsing and printing go through the system's UTF-16 functions, with
 * conversions from and to UTF-8 around them.
 */
#include <winsock2.h>

#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/core/log.hpp"
#include "platform/sockets/socket_call.hpp"
#include "qel/socket.hpp"

namespace qel {
namespace {

constexpr std::size_t kIPv4Bytes = sizeof(in_addr);
constexpr std::size_t kIPv6Bytes = sizeof(in6_addr);
constexpr int kMaxText = 128;
constexpr DWORD kMaxAddressText = 128;
// The first 12 bytes of an IPv6 address that carries an IPv4 one, as in ::ffff:192.0.2.1.
constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// The storage is only bytes, so the system's records are copied in and out rather than aliased.
template <typename Record>
Record load(const SockAddr& address) {
    Record record;
    std::memcpy(&record, address.bytes, sizeof record);
    return record;
}

template <typename Record>
void store(SockAddr& address, const Record& record) {
    std::memcpy(address.bytes, &record, sizeof record);
}

// Both system records begin with the family, so it can be read before it is known which of them
// the bytes hold.
ADDRESS_FAMILY systemFamily(const SockAddr& address) { return load<ADDRESS_FAMILY>(address); }

// The cast only takes back the const that sockAddrHost added, as the address itself is not const
// here. Null without a known family.
unsigned char* hostBytes(SockAddr& address) {
    return const_cast<unsigned char*>(static_cast<const unsigned char*>(sockAddrHost(address)));
}

std::size_t hostLength(const SockAddr& address) {
    switch (sockAddrFamily(address)) {
    case kSocketFamilyIPv4: return kIPv4Bytes;
    case kSocketFamilyIPv6: return kIPv6Bytes;
    default: return 0;
    }
}

// Combines the bytes by value, so the result does not depend on the machine's byte order: 127, 0,
// 0, 1 gives 0x7F000001.
unsigned fromNetworkOrder(const unsigned char* bytes) {
    return static_cast<unsigned>(bytes[0]) << 24 | static_cast<unsigned>(bytes[1]) << 16 |
           static_cast<unsigned>(bytes[2]) << 8 | static_cast<unsigned>(bytes[3]);
}

using WideText = wchar_t[kMaxText + 1];

// False when the text is not UTF-8 or is longer than kMaxText characters.
bool toWide(const char* utf8, WideText& wide) {
    // The extra element is for the terminator. The system returns 0 rather than a shortened text
    // when the room is too small.
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, kMaxText + 1) != 0;
}

// Converts the system's text into a terminated UTF-8 text in `buffer`. False when it does not fit, or `room`
// is 0; the buffer then holds an empty text, since the system may have left a part of it.
bool toUtf8(const wchar_t* wide, char* buffer, int room) {
    if (room == 0) return false;  // With no room the system would only measure the text.
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, buffer, room, nullptr, nullptr) != 0) return true;
    buffer[0] = '\0';
    return false;
}

// Returns 0, or the system's error.
int parse(WideText& text, int family, SockAddr& parsed) {
    // Starts from an empty address each time, because the same one may be passed again after an
    // attempt with another family.
    parsed = {};
    int length = sizeof parsed;
    if (WSAStringToAddressW(text, family, nullptr, internal::systemAddress(parsed), &length) == 0) return 0;
    return WSAGetLastError();
}

// The address without its port. Returns 0, or the system's error.
int addressText(const SockAddr& address, wchar_t (&text)[kMaxAddressText]) {
    SockAddr copy = address;
    sockAddrSetPort(copy, 0);
    DWORD length = kMaxAddressText;
    if (WSAAddressToStringW(internal::systemAddress(copy), static_cast<DWORD>(sockAddrLength(copy)), nullptr,
                            text, &length) == 0) {
        return 0;
    }
    return WSAGetLastError();
}

bool isKnown(SocketAddressFamily family) {
    return family == kSocketFamilyIPv4 || family == kSocketFamilyIPv6;
}

// An address of the family with the given bytes, or one of no family.
SockAddr makeAddress(SocketAddressFamily family, const unsigned char* bytes, int port) {
    SockAddr address;
    if (!isKnown(family)) return address;
    // The family goes first, since the two calls after it look at it to find their place and would
    // otherwise change nothing.
    sockAddrSetFamily(address, family);
    sockAddrSetAddress(address, bytes);
    sockAddrSetPort(address, port);
    return address;
}

}  // namespace

SockAddr sockAddrAny(SocketAddressFamily family, int port) {
    // Sized for IPv6; for IPv4 only the first four zeros are copied.
    constexpr unsigned char kAny[kIPv6Bytes] = {};
    return makeAddress(family, kAny, port);
}

SockAddr sockAddrLoopback(SocketAddressFamily family, int port) {
    constexpr unsigned char kIPv4Loopback[kIPv4Bytes] = {127, 0, 0, 1};
    constexpr unsigned char kIPv6Loopback[kIPv6Bytes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // A family that is neither of the two also selects the IPv6 bytes here, but makeAddress
    // returns before reading them.
    return makeAddress(family, family == kSocketFamilyIPv4 ? kIPv4Loopback : kIPv6Loopback, port);
}

SocketAddressFamily sockAddrFamily(const SockAddr& address) {
    switch (systemFamily(address)) {
    case AF_INET: return kSocketFamilyIPv4;
    case AF_INET6: return kSocketFamilyIPv6;
    default: return kSocketFamilyUnspecified;
    }
}

// An unspecified family leaves the address as it was; it does not clear it.
void sockAddrSetFamily(SockAddr& address, SocketAddressFamily family) {
    if (family == kSocketFamilyIPv4) store<ADDRESS_FAMILY>(address, AF_INET);
    if (family == kSocketFamilyIPv6) store<ADDRESS_FAMILY>(address, AF_INET6);
}

int sockAddrLength(const SockAddr& address) {
    switch (sockAddrFamily(address)) {
    case kSocketFamilyIPv4: return sizeof(sockaddr_in);
    case kSocketFamilyIPv6: return sizeof(sockaddr_in6);
    default: return 0;
    }
}

// sin_port and sin6_port share their place.
static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port));

int sockAddrPort(const SockAddr& address) {
    if (sockAddrLength(address) == 0) return 0;
    // Reading the IPv4 record is enough for IPv6 too, because the port lies at the same offset in
    // both.
    return ntohs(load<sockaddr_in>(address).sin_port);
}

void sockAddrSetPort(SockAddr& address, int port) {
    if (sockAddrLength(address) == 0) return;
    // A negative port becomes 0, and a larger one keeps its low 16 bits, so 65537 is stored as 1.
    // Callers that need the exact port check the range first.
    const u_short networkPort = htons(static_cast<u_short>(port < 0 ? 0 : port));
    std::memcpy(address.bytes + offsetof(sockaddr_in, sin_port), &networkPort, sizeof networkPort);
}

// Points into the address itself, so the result is valid only as long as the address lives and
// keeps its family.
const void* sockAddrHost(const SockAddr& address) {
    switch (sockAddrFamily(address)) {
    case kSocketFamilyIPv4: return address.bytes + offsetof(sockaddr_in, sin_addr);
    case kSocketFamilyIPv6: return address.bytes + offsetof(sockaddr_in6, sin6_addr);
    default: return nullptr;
    }
}

void sockAddrSetAddress(SockAddr& address, const unsigned char* bytes) {
    // The caller supplies four bytes for IPv4 or sixteen for IPv6, in network order; the family
    // already stored decides how many are read.
    if (const std::size_t length = hostLength(address)) std::memcpy(hostBytes(address), bytes, length);
}

// True also for an IPv6 address that carries an IPv4 one, so it does not tell which record the
// bytes hold.
bool sockAddrIsV4(const SockAddr& address) {
    switch (sockAddrFamily(address)) {
    case kSocketFamilyIPv4: return true;
    case kSocketFamilyIPv6:
        return std::memcmp(sockAddrHost(address), kMappedPrefix, sizeof kMappedPrefix) == 0;
    default: return false;
    }
}

unsigned sockAddrV4Address(const SockAddr& address) {
    const auto* const host = static_cast<const unsigned char*>(sockAddrHost(address));
    if (!host) return 0;
    return fromNetworkOrder(host + hostLength(address) - kIPv4Bytes);
}

bool sockAddrFromPresentationString(SockAddr& address, const std::string& text, int port) {
    WideText wide;
    if (!toWide(text.c_str(), wide)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "sockAddrFromPresentationString: unable to convert '%s' to unicode\n", text);
        return false;
    }
    // The system would read only up to a terminator inside the text, and take what follows for no part of it.
    SockAddr parsed;
    const bool whole = text.find('\0') == std::string::npos;
    // IPv4 is tried first and IPv6 only when that fails.
    if (!whole || (parse(wide, AF_INET, parsed) != 0 && parse(wide, AF_INET6, parsed) != 0)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "sockAddrFromPresentationString: unable to convert '%s' to qel::sockAddr\n", text);
        return false;
    }
    // The port argument replaces one that the system may have read from the text. The caller's
    // address is assigned only after everything has succeeded, so a failure leaves it as it was.
    sockAddrSetPort(parsed, port);
    address = parsed;
    return true;
}

bool sockAddrPresentationString(const SockAddr& address, std::string& text) {
    if (!isKnown(sockAddrFamily(address))) return false;
    wchar_t wide[kMaxAddressText];
    if (const int error = addressText(address, wide)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::sockAddrPresentationString(): failed. WSAAddressToStringW(): %d (%s)\n", error,
                priv::systemErrorText(error));
        return false;
    }
    // Each UTF-16 element of the text takes at most three bytes.
    char narrow[kMaxAddressText * 3];
    if (!toUtf8(wide, narrow, sizeof narrow)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::sockAddrPresentationString(): Error. Could not convert widechar to char");
        return false;
    }
    text = narrow;
    return true;
}

bool ipFromPresentationString(SocketAddressFamily family, unsigned char* bytes, const char* text) {
    if (!isKnown(family)) return false;
    WideText wide;
    if (!toWide(text, wide)) return false;
    SockAddr parsed;
    if (const int error = parse(wide, family == kSocketFamilyIPv4 ? AF_INET : AF_INET6, parsed)) {
        // WSAEINVAL is the ordinary answer for a text that is no address of this family, so it
        // fails without a log line.
        if (error != WSAEINVAL) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "WSAStringToAddressW() failed with code 0x%x", error);
        }
        return false;
    }
    // The caller's array must hold four bytes for IPv4 or sixteen for IPv6. A port in the text is
    // dropped, as only the host is copied.
    std::memcpy(bytes, sockAddrHost(parsed), hostLength(parsed));
    return true;
}

bool ipPresentationString(SocketAddressFamily family, const unsigned char* bytes, char* buffer,
                          unsigned size) {
    if (!isKnown(family)) return false;
    wchar_t wide[kMaxAddressText];
    if (const int error = addressText(makeAddress(family, bytes, 0), wide)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::ipPresentationString(): failed. WSAAddressToStringW(): %d (%s)\n", error,
                priv::systemErrorText(error));
        return false;
    }
    // The system takes an int, and a larger unsigned size would turn negative.
    const int room = static_cast<int>(std::min<unsigned>(size, INT_MAX));
    if (!buffer || !toUtf8(wide, buffer, room)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::ipPresentationString(): Error. Could not convert widechar to char");
        return false;
    }
    return true;
}

}  // namespace qel
