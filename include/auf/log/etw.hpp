// The log as a software trace: each line becomes a trace message of a system trace provider, which a trace
// controller can enable and a trace decoder renders with format files of its own.
//
//     auf::LogFactory::instance().addAppender(auf::win::createWppLogAppender(), auf::kLogInstallLockFree);
//
// Each module says through a mapping text which provider, and which flag bit of it, carries the lines of each
// of its components; the library's own mapping sends every other component to the library's provider, under
// flag bit 0 ("AUF_LOG"). A line is sent only while a controller has enabled its provider with its flag. The
// message GUID carries the line's message key, and the data its arguments; the format text is not sent.
#pragma once

#include <memory>

#include "auf/log/appender.hpp"

namespace auf::win {

// Registers one provider for each that the mappings name, once the mappings are read, and unregisters them
// when the last reference goes. It runs on the logging threads without a lock, and may be installed as
// lock-free. Any thread may call this; creating it logs the providers that cannot be registered.
VANTREL_API IntrusivePtr<ILogAppender> createWppLogAppender();

namespace internal {

struct WppMappings;

// The process's mapping texts.
class LogComponentToWppMapper {
public:
    VANTREL_API static LogComponentToWppMapper& instance();

    // The text of a provider's control definition (see auf/log/etw/wpp_mapping.hpp), which is copied. It
    // takes effect for appenders created later; a text for the same provider as an earlier one replaces it.
    // Usually called by a static initialiser.
    VANTREL_API void registerMapping(const char* text);

    // The library's own: every text read once more, the latest for each provider winning, in provider order.
    WppMappings readMappings();

    LogComponentToWppMapper(const LogComponentToWppMapper&) = delete;
    LogComponentToWppMapper& operator=(const LogComponentToWppMapper&) = delete;

private:
    struct State;

    LogComponentToWppMapper();
    ~LogComponentToWppMapper();

    const std::unique_ptr<State> state_;
};

}  // namespace internal
}  // namespace auf::win
