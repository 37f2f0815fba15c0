// The context that every line starts with, and the base of those that filters wrap it in.
#pragma once

#include <map>

#include "auf/log/appender.hpp"
#include "auf/log/legacy.hpp"

namespace auf::internal {

// The innermost context, made on the stack for each walk of a chain. It refers to the legacy info
// and the component without owning them, so both must outlast the walk.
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
    // Mutable because the const legacyMetadata fills it and gives out a pointer to it. Every
    // wrapper around this context ends up at this one copy.
    mutable AufLogLineMetadata legacyMetadata_ = {};
};

// Asks the wrapped context everything. A derived class overrides only the questions that it can
// answer itself, so wrappers can be stacked in any order, with the innermost one answering last.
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
    // Not owned: the inner context must outlive this one, which holds when a filter makes the
    // wrapper on its stack and passes it on within its own call.
    const ILogContext& inner_;
};

// Objects with their names.
using LogObjectNames = std::map<const void*, IntrusivePtr<LogInstanceName>>;

// Knows the names of some objects, and asks the inner context about the others.
class NamingLogContext final : public ForwardingLogContext {
public:
    NamingLogContext(const ILogContext& inner, const LogObjectNames& names)
        : ForwardingLogContext(inner), names_(names) {}

    // Takes a key for an object's address first. Other keys, such as legacyInfoKey, are not in the
    // map and go on to the inner context.
    const void* lookup(const void* key) const override {
        const auto found = names_.find(key);
        // Needs a name in each entry of the map, as the pointer is followed without a test for
        // null.
        return found != names_.end() ? found->second->text() : ForwardingLogContext::lookup(key);
    }

    // The reference leads into the map or the inner context, so it is good only while both stay as
    // they are.
    const IntrusivePtr<LogInstanceName>& objectName(const void* object) const override {
        const auto found = names_.find(object);
        return found != names_.end() ? found->second : ForwardingLogContext::objectName(object);
    }

private:
    // Shared with whoever made the context, who must not change the map while a line is on its way
    // with it.
    const LogObjectNames& names_;
};

}  // namespace auf::internal
