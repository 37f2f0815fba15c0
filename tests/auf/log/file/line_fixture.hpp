// Log lines made by hand, for appenders that are called directly.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "auf/log/appender.hpp"
#include "qel/clock.hpp"

namespace test {

// Names the objects that it is told of, and knows no source locations.
class NamingContext final : public auf::ILogContext {
public:
    void name(const void* object, const char* text) {
        names_[object] = auf::makeIntrusive<auf::LogInstanceName>(text);
    }

    const void* lookup(const void*) const override { return nullptr; }
    const std::vector<auf::LogInfo::SourceLocation>& sourceLocations(unsigned) const override {
        return none_;
    }
    AufLogLineMetadata* legacyMetadata(const auf::LogLineMetaData&) const override { return nullptr; }
    const auf::IntrusivePtr<auf::LogInstanceName>& objectName(const void* object) const override {
        const auto found = names_.find(object);
        return found == names_.end() ? unnamed_ : found->second;
    }

private:
    std::map<const void*, auf::IntrusivePtr<auf::LogInstanceName>> names_;
    const std::vector<auf::LogInfo::SourceLocation> none_;
    const auf::IntrusivePtr<auf::LogInstanceName> unnamed_;
};

// Renders a line as its format, unchanged.
class VerbatimFormatter final : public auf::ILogFormatter, public auf::ReferenceCounted {
public:
    const char* format(const auf::LogLineMetaData&, unsigned, const char* format, const auf::LogArgs&,
                       const auf::ILogContext&) override {
        return format;
    }
};

// A line at that many microseconds since 1970, on no pool or strand.
inline auf::LogLineMetaData lineAt(auf::LogComponent* component, std::uint64_t us, auf::LogLevel level = 20,
                                   const void* object = nullptr) {
    auf::LogLineMetaData line(component, object, level, 0, 0);
    line.timestamp = qel::localTimeFromUs(us);
    line.threadId = 0x1234;
    line.threadPoolId = 0xFFFFFFFF;
    line.strandId = 0;
    return line;
}

// Big-endian numbers and terminated texts, to spell out the expected bytes.
class Bytes {
public:
    Bytes& u8(std::uint64_t value) { return put(value, 1); }
    Bytes& u16(std::uint64_t value) { return put(value, 2); }
    Bytes& u32(std::uint32_t value) { return put(value, 4); }
    Bytes& u64(std::uint64_t value) { return put(value, 8); }
    Bytes& text(const std::string& text) {
        bytes_ += text;
        bytes_ += '\0';
        return *this;
    }
    Bytes& raw(const std::string& bytes) {
        bytes_ += bytes;
        return *this;
    }
    const std::string& str() const { return bytes_; }

private:
    Bytes& put(std::uint64_t value, int size) {
        for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) bytes_ += static_cast<char>(value >> shift);
        return *this;
    }

    std::string bytes_;
};

}  // namespace test
