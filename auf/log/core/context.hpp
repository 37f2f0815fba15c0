// The context that every line starts with, and the base of those that filters wrap it in.
#pragma once

#include "auf/log/appender.hpp"
#include "auf/log/legacy.hpp"

namespace auf::internal {

class StandardLogContext final : public ILogContext {
public:
    StandardLogContext(const LogLegacyInfo* legacy, const LogComponent& component)
        : legacy_(legacy), component_(component) {}

    const void* lookup(const void* key) const override;
    const std::vector<LogInfo::SourceLocation>& sourceLocations(unsigned messageKey) const override;
    AufLogLineMetadata* legacyMetadata(const LogLineMetaData& line) const override;
    const IntrusivePtr<LogInstanceName>& objectName(const void* object) const override;

private:
    const LogLegacyInfo* const legacy_;
    const LogComponent& component_;
    mutable AufLogLineMetadata legacyMetadata_ = {};
};

class ForwardingLogContext : public ILogContext {
public:
    explicit ForwardingLogContext(const ILogContext& inner) : inner_(inner) {}

    const void* lookup(const void* key) const override { return inner_.lookup(key); }
    const std::vector<LogInfo::SourceLocation>& sourceLocations(unsigned messageKey) const override {
        return inner_.sourceLocations(messageKey);
    }
    AufLogLineMetadata* legacyMetadata(const LogLineMetaData& line) const override {
        return inner_.legacyMetadata(line);
    }
    const IntrusivePtr<LogInstanceName>& objectName(const void* object) const override {
        return inner_.objectName(object);
    }

private:
    const ILogContext& inner_;
};

}  // namespace auf::internal
