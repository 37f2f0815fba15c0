/*
 * Remembers the names given to objects and passes each line on with a context that knows them.
 * Names and their removal are also forwarded, so later handlers can keep their own record. No lock
 * is taken around the names, so calls into one filter must not overlap.
 */
#include "auf/log/core/context.hpp"

namespace auf {
namespace {

class ObjectNameFilter final : public AbstractLogFilter {
public:
    void ILogFilter_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                        const ILogContext& context, ILogAppender& next) override {
        next.ILogAppender_log(line, key, format, args, internal::NamingLogContext(context, names_));
    }

    void ILogFilter_setObjectName(const void* object, const char* name, ILogAppender& next) override {
        // The first name stays until it is cleared: a second one for the same address is ignored
        // here, but still forwarded.
        if (!names_.contains(object)) names_.emplace(object, makeIntrusive<LogInstanceName>(name));
        next.ILogAppender_setObjectName(object, name);
    }

    void ILogFilter_clearObjectName(const void* object, ILogAppender& next) override {
        names_.erase(object);
        next.ILogAppender_clearObjectName(object);
    }

private:
    internal::LogObjectNames names_;
};

}  // namespace

IntrusivePtr<ILogFilter> createObjectNameFilter() { return makeIntrusive<ObjectNameFilter>(); }

}  // namespace auf
