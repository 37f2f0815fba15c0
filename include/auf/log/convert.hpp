// Filters that rewrite the formats of lines written for another printf dialect, so that the appenders behind
// them render those lines as meant. Everything else of a line passes on unchanged.
//
//     auf::LogFactory::instance().addFilter(auf::createWinFormatStringConverterFilter(),
//                                           auf::kLogInstallLockFree, "phone.driver");
//
// Each is lock-free: any number of threads may log through one at once. A rewritten format is cut to 4095
// bytes, between two conversions.
#pragma once

#include "auf/log/appender.hpp"

namespace auf {

// For C99 formats: each conversion gets the length modifier that suits the type of its argument, so "%ld" of
// an int becomes "%d", "%d" of a 64-bit value "%I64d", "%s" of wide text "%ls", and "%p" of a 64-bit value
// "%016I64x".
VANTREL_API IntrusivePtr<ILogFilter> createFormatStringConverterFilter();

// The same for Windows formats ("%S", "%hs", "%wc", "%I64d"), which also turns trace specifiers into
// conversions: "%!HRESULT!" becomes "0x%x", and "%!USER!" becomes "USER(%ls)" between the bytes 0x02 and
// 0x03, which mark a named value for whoever reads the log.
VANTREL_API IntrusivePtr<ILogFilter> createWinFormatStringConverterFilter();
VANTREL_API IntrusivePtr<ILogFilter> createWppFormatStringConverterFilter();  // the same filter

namespace darwin {

// For darwin formats, by their text alone: "%@" becomes "%s".
VANTREL_API IntrusivePtr<ILogFilter> createOjbcFormatStringConverterFilter();

}  // namespace darwin
}  // namespace auf
