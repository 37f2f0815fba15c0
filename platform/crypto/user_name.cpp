#include <windows.h>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/owned.hpp"
#include "platform/files/text_conversion.hpp"
#include "platform/text/ascii.hpp"
#include "qel/hash.hpp"
#include "qel/sysinfo.hpp"

namespace qel {
namespace {

constexpr std::size_t kHexDigest = 2 * MD5Hash::kDigestLength;

// In UTF-8; empty when unset or empty.
std::string environmentVariable(const wchar_t* name) {
    std::wstring value(64, L'\0');
    for (;;) {
        const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        value.resize(length);
    }
    int size = 0;
    const internal::OwnedMemory<char> text(internal::createConvertedString(value.c_str(), size));
    return text ? std::string(text.get()) : std::string();
}

std::optional<std::array<char, kHexDigest + 1>> hashedUserName() {
    std::string name = environmentVariable(L"USER");
    if (name.empty()) name = environmentVariable(L"USERNAME");
    if (name.empty()) return std::nullopt;

    MD5Hash hash;
    hash.update(name.data(), name.size());
    std::array<unsigned char, MD5Hash::kDigestLength> digest;
    hash.finalize(digest.data());
    if (!hash.isGood()) return std::nullopt;

    std::array<char, kHexDigest + 1> hex{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        hex[2 * i] = ascii::hexDigit(digest[i] >> 4U);
        hex[2 * i + 1] = ascii::hexDigit(digest[i]);
    }
    return hex;
}

}  // namespace

const char* sysInfoUserName() {
    // Kept only once made, so that a call before the platform starts does not fix the answer.
    static constinit std::atomic<bool> made = false;
    static constinit std::array<char, kHexDigest + 1> kept{};
    static std::mutex mutex;
    if (made.load(std::memory_order_acquire)) return kept.data();

    const std::lock_guard lock(mutex);
    if (!made.load(std::memory_order_relaxed)) {
        const std::optional<std::array<char, kHexDigest + 1>> hashed = hashedUserName();
        if (!hashed) return nullptr;
        kept = *hashed;
        made.store(true, std::memory_order_release);
    }
    return kept.data();
}

}  // namespace qel
