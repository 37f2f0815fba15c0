// What reaches an appender behind a filter, and an installation of both for one component.
#pragma once

#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/runtime.hpp"

namespace test {

inline std::vector<char> bytesOf(const auf::LogArgs& args) {
    const auto* const bytes = reinterpret_cast<const char*>(&args);
    return {bytes, bytes + args.size()};
}

// Keeps each line as it arrives: its format and the bytes of its arguments. Lock-free, so it is called on
// the thread that logs.
class FormatRecorder final : public auf::AbstractLogAppender {
public:
    struct Line {
        auf::LogLineMetaData metadata;
        unsigned key;
        std::optional<std::string> format;
        std::vector<char> args;
        unsigned count;
        std::string values;  // blank-separated
    };

    void ILogAppender_log(const auf::LogLineMetaData& line, unsigned key, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& /*context*/) override {
        char values[1024];
        args.appendToString(values, sizeof values);
        const std::lock_guard lock(mutex_);
        lines_.push_back({line, key, format ? std::optional<std::string>(format) : std::nullopt,
                          bytesOf(args), args.count(), values});
    }
    void ILogAppender_flush() override {}
    bool ILogAppender_isLockFree() const override { return true; }

    std::vector<Line> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// A recorder for the lines of one component, behind a filter if one is given, both lock-free.
class RecordedComponent {
public:
    explicit RecordedComponent(const char* component, const auf::IntrusivePtr<auf::ILogFilter>& filter = {})
        : component_(component),
          filter_(filter ? factory().addFilter(filter, auf::kLogInstallLockFree, component) : nullptr),
          appender_(factory().addAppender(recorder, auf::kLogInstallLockFree, component)) {}
    ~RecordedComponent() {
        factory().removeAppender(appender_);
        if (filter_) factory().removeFilter(filter_);
    }
    RecordedComponent(const RecordedComponent&) = delete;
    RecordedComponent& operator=(const RecordedComponent&) = delete;

    auf::LogComponent* component() const { return factory().component(component_); }

    const auf::IntrusivePtr<FormatRecorder> recorder = auf::makeIntrusive<FormatRecorder>();

private:
    static auf::LogFactory& factory() { return auf::LogFactory::instance(); }

    const char* const component_;
    auf::InstalledLogFilter* const filter_;
    auf::InstalledLogAppender* const appender_;
};

}  // namespace test
