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

    // The stringised control definition of a provider, which is copied: the provider's GUID as a wide
    // string, then for each flag bit from bit 0 its name and, after "\0", the name of the component that it
    // carries, or nothing for every component without a flag of its own:
    //
    //     L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", L"NET" L"\0" L"\"net\"", L"OTHER" L"\0" L""
    //
    // Outside double quotes blanks and 'L' are dropped, and a component's name is unquoted twice, hence the
    // escaped quotes. It takes effect for appenders created later; a text for the same provider as an earlier
    // one replaces it. A text that does not start with a GUID is ignored, and so are flags beyond the 32nd.
    // Usually called by a static initialiser.
    VANTREL_API void registerMapping(const char* text);

    // For the library's own use: every text read once more, the latest for each provider winning, in provider
    // order.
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
