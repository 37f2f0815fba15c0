#include <map>

#include "auf/log/core/context.hpp"

namespace auf {
namespace {

using Names = std::map<const void*, IntrusivePtr<LogInstanceName>>;

class NamingContext final : public internal::ForwardingLogContext {
public:
    NamingContext(const ILogContext& inner, const Names& names)
        : ForwardingLogContext(inner), names_(names) {}

    const void* lookup(const void* key) const override {
        const auto found = names_.find(key);
        return found != names_.end() ? found->second->text() : ForwardingLogContext::lookup(key);
    }

    const IntrusivePtr<LogInstanceName>& objectName(const void* object) const override {
        const auto found = names_.find(object);
        return found != names_.end() ? found->second : ForwardingLogContext::objectName(object);
    }

private:
    const Names& names_;
};

class ObjectNameFilter final : public AbstractLogFilter {
public:
    void ILogFilter_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                        const ILogContext& context, ILogAppender& next) override {
        next.ILogAppender_log(line, key, format, args, NamingContext(context, names_));
    }

    void ILogFilter_setObjectName(const void* object, const char* name, ILogAppender& next) override {
        if (!names_.contains(object)) names_.emplace(object, makeIntrusive<LogInstanceName>(name));
        next.ILogAppender_setObjectName(object, name);
    }

    void ILogFilter_clearObjectName(const void* object, ILogAppender& next) override {
        names_.erase(object);
        next.ILogAppender_clearObjectName(object);
    }

private:
    Names names_;
};

}  // namespace

IntrusivePtr<ILogFilter> createObjectNameFilter() { return makeIntrusive<ObjectNameFilter>(); }

}  // namespace auf
