#include <algorithm>
#include <cstddef>
#include <iterator>

#include "auf/utf8.hpp"
#include "net/address/address_for_log.hpp"
#include "net/address/address_impl.hpp"
#include "qel/pii.hpp"
#include "qel/strings.hpp"
#include "vtnet/address.hpp"
#include "vtnet/pii.hpp"

namespace vtnet::internal {
namespace {

// Long enough for any address text that anonymising writes, with its terminator.
constexpr std::size_t kWorkBufferSize = 48;

// Keeps the network part of an address: IPv4 loses its last byte, IPv6 its low 64 bits. A text that is no
// address gives 0.0.0.0.
//
// A dual-stack socket holds every IPv4 peer in the mapped form, whose low 64 bits are the whole IPv4
// address; it is treated as the IPv4 address that it carries, and stays in the mapped form.
bool printAnonymized(char* buffer, unsigned size, const char* text) {
    IPv4 v4;
    if (v4.fromString(text)) {
        v4[3] = 0;
        return v4.asString(buffer, size);
    }
    IPv6 v6;
    if (v6.fromString(text)) {
        if (v6.isIPv4Mapped()) {
            v6[15] = 0;
        } else {
            std::fill(v6.bytes + 8, v6.bytes + 16, 0);
        }
        return v6.asString(buffer, size);
    }
    return IPv4().asString(buffer, size);
}

// Parses the whole text before it writes, so `buffer` may be `text`. A buffer too small for the result is
// left empty rather than holding part of it, or nothing that a reader could stop at.
void anonymize(char* buffer, unsigned size, const char* text) {
    if (!printAnonymized(buffer, size, text)) buffer[0] = '\0';
}

}  // namespace

AddressForLog addressForLog(const Address& address) {
    return addressTextForLog(addressImpl(address).presentationString().c_str());
}

AddressForLog addressTextForLog(const char* text) {
    AddressForLog result{};
    vtnet_pii_IPvXS(result.buffer, static_cast<int>(std::size(result.buffer)), text);
    return result;
}

AddressForLog addressForLog(const auf::IntrusivePtr<Address>& address) {
    return address ? addressForLog(*address) : AddressForLog{};
}

}  // namespace vtnet::internal

extern "C" {

// A size of 0 or less leaves no room for even a terminator, so neither function writes then. The bounded
// copies refuse, and empty, a buffer that overlaps the text; a text that is its own buffer is already in
// place.

char* vtnet_pii_IPvXS(char* buffer, int size, const char* text) {
    if (!text || size <= 0) return nullptr;
    if (!qel::g_anonymizationEnabled) {
        const auto bytes = static_cast<std::size_t>(size);
        if (buffer == text) return qel::strnlen(text, bytes) < bytes ? buffer : nullptr;
        return qel::strcpy_s(buffer, bytes, text) == 0 ? buffer : nullptr;
    }
    vtnet::internal::anonymize(buffer, static_cast<unsigned>(size), text);
    return buffer;
}

wchar_t* vtnet_pii_IPvXW(wchar_t* buffer, int count, const wchar_t* text) {
    if (!text || count <= 0) return nullptr;
    const auto size = static_cast<std::size_t>(count);
    if (!qel::g_anonymizationEnabled) {
        if (buffer == text) return qel::wcsnlen(text, size) < size ? buffer : nullptr;
        return qel::wcsncpy_s(buffer, size, text, size) == 0 ? buffer : nullptr;
    }
    char work[vtnet::internal::kWorkBufferSize];
    // A text too long for the work buffer is longer than any address, and is anonymised as one that is none.
    if (auf::encodeUtf8(work, std::size(work), text, auf::kNulTerminated) == 0) work[0] = '\0';
    vtnet::internal::anonymize(work, std::size(work), work);
    if (auf::decodeUtf8(buffer, size, work, auf::kNulTerminated) == 0) buffer[0] = L'\0';
    return buffer;
}
}
