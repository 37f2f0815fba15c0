/*
 * Replaces personal data with substitutes while a global flag is on, and passes values through
 * unchanged while it is off. Numbers get a fixed replacement, omitted text keeps its first
 * character, and an identity gets a numbered pseudonym from a table that all threads share, so
 * equal identities stay recognizable as equal.
 */
#include "platform/text/pii.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/load_order.hpp"
#include "platform/sync/mutex.hpp"

namespace qel {
namespace {

class Pseudonyms {
public:
    // The size is taken before the insertion, so the first identity gets 1 and the next new one 2,
    // while a known one keeps its number. Entries are only removed all together, so no two in the
    // table share a number.
    std::size_t numberOf(std::wstring identity) {
        const std::lock_guard lock(mutex_);
        return numbers_.try_emplace(std::move(identity), numbers_.size() + 1).first->second;
    }

    void clear() {
        const std::lock_guard lock(mutex_);
        numbers_.clear();
    }

private:
    internal::Mutex mutex_{"qel::anonymize"};
    std::map<std::wstring, std::size_t> numbers_;  // A narrow identity counts as Latin-1.
};

VANTREL_OUTLIVES_STATICS Pseudonyms g_pseudonyms;

// The flag is a plain char; atomic_ref lets threads read it while another changes it, provided
// that the writer is atomic too.
bool isOn() { return std::atomic_ref(g_anonymizationEnabled).load(std::memory_order_relaxed) != 0; }

template <typename T>
T replaced(T value, std::type_identity_t<T> replacement) {
    return isOn() ? replacement : value;
}

// Keeps one place for the terminator: five characters with size 4 store three and a NUL. With size
// 0 nothing is written.
template <typename Char, typename Text>
const Char* copyCut(Char* buffer, std::size_t size, const Text& text) {
    if (size != 0) *std::copy_n(std::begin(text), std::min(std::size(text), size - 1), buffer) = 0;
    return buffer;
}

// When anonymization is off, or the text is null, the caller's own pointer comes back and the
// buffer stays untouched, so callers must use the result.
template <typename Char>
const Char* omit(Char* buffer, std::size_t size, const Char* text) {
    if (!isOn() || !text) return text;
    // "hello" becomes "h...", while an empty text puts its NUL first and so stays empty.
    const Char shortened[] = {text[0], '.', '.', '.'};
    return copyCut(buffer, size, shortened);
}

template <typename Char>
const Char* pseudonym(Char* buffer, std::size_t size, const Char* identity) {
    if (!isOn() || !identity) return identity;
    std::wstring key;
    // Going through the unsigned type makes byte 0xE9 the unit 0x00E9, not a sign-extended 0xFFE9,
    // so it matches the same wide character.
    for (const Char unit : std::basic_string_view(identity)) {
        key += static_cast<std::make_unsigned_t<Char>>(unit);
    }

    const std::string digits = std::to_string(g_pseudonyms.numberOf(std::move(key)));
    // The digits run backwards, so a cut loses the slowest-changing ones: with size 4, numbers 123
    // and 124 give "u32" and "u42", not "u12" twice.
    return copyCut(buffer, size, 'u' + std::string(digits.rbegin(), digits.rend()));
}

}  // namespace

char g_anonymizationEnabled = 1;

void internal::forgetPseudonyms() { g_pseudonyms.clear(); }

// Unlike in omit(), a null text is replaced too.
const char* anonymizeS(const char* text) { return replaced(text, "<censored>"); }
unsigned anonymizeU(unsigned value) { return replaced(value, 0); }
std::uintptr_t anonymizePU(std::uintptr_t value) { return replaced(value, 0); }
std::uint64_t anonymizeU64(std::uint64_t value) { return replaced(value, 0); }
std::uintmax_t anonymizeMU(std::uintmax_t value) { return replaced(value, 0); }

}  // namespace qel

using qel::kPiiMarker;
using qel::replaced;

const char* qel_pii_OmitS(char* buffer, std::size_t size, const char* text) {
    return qel::omit(buffer, size, text);
}
const wchar_t* qel_pii_OmitW(wchar_t* buffer, std::size_t size, const wchar_t* text) {
    return qel::omit(buffer, size, text);
}
const char* qel_pii_UserIdS(char* buffer, std::size_t size, const char* identity) {
    return qel::pseudonym(buffer, size, identity);
}
const wchar_t* qel_pii_UserIdW(wchar_t* buffer, std::size_t size, const wchar_t* identity) {
    return qel::pseudonym(buffer, size, identity);
}

int qel_pii_OmitI(int value) { return replaced(value, kPiiMarker); }
unsigned qel_pii_OmitU(unsigned value) { return replaced(value, kPiiMarker); }
std::intptr_t qel_pii_OmitPI(std::intptr_t value) { return replaced(value, kPiiMarker); }
std::uintptr_t qel_pii_OmitPU(std::uintptr_t value) { return replaced(value, kPiiMarker); }
std::int64_t qel_pii_OmitI64(std::int64_t value) { return replaced(value, kPiiMarker); }
std::uint64_t qel_pii_OmitU64(std::uint64_t value) { return replaced(value, kPiiMarker); }
std::intmax_t qel_pii_OmitMI(std::intmax_t value) { return replaced(value, kPiiMarker); }
std::uintmax_t qel_pii_OmitMU(std::uintmax_t value) { return replaced(value, kPiiMarker); }
double qel_pii_OmitF(double value) { return replaced(value, kPiiMarker); }
double qel_pii_OmitLF(double value) { return replaced(value, kPiiMarker); }
