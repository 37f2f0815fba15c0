// Keeping personal data out of logs. Any thread may call these, at any time.
//
//     AUF_LOG(g_log, auf::LL_Debug4, "Connecting to %s", qel::PiiOmittedString(host));
//
// With anonymisation off every function returns its input. So do the qel_pii functions for a null pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "qel/api.hpp"

extern "C" {

// Write the text's first character and "...", as far as they fit, and return the buffer.
VANTREL_API const char* qel_pii_OmitS(char* buffer, std::size_t size, const char* text);
VANTREL_API const wchar_t* qel_pii_OmitW(wchar_t* buffer, std::size_t size, const wchar_t* text);

// Write a pseudonym such as "u7", which stays that identity's own until the library stops, and return the
// buffer. A Latin-1 identity has the same pseudonym in both forms.
VANTREL_API const char* qel_pii_UserIdS(char* buffer, std::size_t size, const char* identity);
VANTREL_API const wchar_t* qel_pii_UserIdW(wchar_t* buffer, std::size_t size, const wchar_t* identity);

// Return qel::kPiiMarker.
VANTREL_API int qel_pii_OmitI(int value);
VANTREL_API unsigned qel_pii_OmitU(unsigned value);
VANTREL_API std::intptr_t qel_pii_OmitPI(std::intptr_t value);
VANTREL_API std::uintptr_t qel_pii_OmitPU(std::uintptr_t value);
VANTREL_API std::int64_t qel_pii_OmitI64(std::int64_t value);
VANTREL_API std::uint64_t qel_pii_OmitU64(std::uint64_t value);
VANTREL_API std::intmax_t qel_pii_OmitMI(std::intmax_t value);
VANTREL_API std::uintmax_t qel_pii_OmitMU(std::uintmax_t value);
VANTREL_API double qel_pii_OmitF(double value);
VANTREL_API double qel_pii_OmitLF(double value);
}

namespace qel {

// On unless it is 0. It may change at any time.
extern VANTREL_API char g_anonymizationEnabled;

// What the qel_pii_Omit functions put in place of a number.
inline constexpr int kPiiMarker = 0x4B1D;

// Return "<censored>" (also for a null pointer) or 0.
VANTREL_API const char* anonymizeS(const char* text);
VANTREL_API unsigned anonymizeU(unsigned value);
VANTREL_API std::uintptr_t anonymizePU(std::uintptr_t value);
VANTREL_API std::uint64_t anonymizeU64(std::uint64_t value);
VANTREL_API std::uintmax_t anonymizeMU(std::uintmax_t value);

// A shortened text with its own buffer, as an argument of a log statement.
template <typename Char>
struct PiiOmittedString {
    explicit PiiOmittedString(const Char* text) {
        if constexpr (std::is_same_v<Char, wchar_t>) {
            value = qel_pii_OmitW(buffer, std::size(buffer), text);
        } else {
            value = qel_pii_OmitS(buffer, std::size(buffer), text);
        }
    }
    PiiOmittedString(const PiiOmittedString&) = delete;
    PiiOmittedString& operator=(const PiiOmittedString&) = delete;

    const Char* c_str() const { return value; }

    Char buffer[8];
    const Char* value;
};

}  // namespace qel
