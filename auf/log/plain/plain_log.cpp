// The functions of auf/log/plain.h, one body per family, stamped out for each level of the header's tables.
#include <atomic>
#include <cstdarg>

#include "auf/auf_log2.hpp"
#include "auf/log/plain.h"

namespace auf {
namespace {

// Ties the number in each function's name to the level it logs at. A wrong pair in the header's
// tables would otherwise compile and log at a level other than the name says.
#define AUF_PLAIN_CHECK_LEVEL(suffix, level) static_assert((level) == (suffix));
AUF_PLAIN_LOG_LEVELS(AUF_PLAIN_CHECK_LEVEL)
AUF_PLAIN_LOG_FINE_LEVELS(AUF_PLAIN_CHECK_LEVEL)
#undef AUF_PLAIN_CHECK_LEVEL

static_assert(sizeof(AufLogComponentDescriptor) == 4 * sizeof(void*));

// Racing first calls both store what the factory gave both, the same component. The release publishes the
// component that the factory made to the threads that find it here.
LogComponent* componentOf(AufLogComponentDescriptor& descriptor) {
    // The descriptor's field is a plain pointer, so atomic_ref gives atomic access to it in place.
    // Other code that touches the field while threads may be logging has to do so atomically too.
    const std::atomic_ref<LogComponent*> cached(descriptor.component);
    // Pairs with the release store below: a thread that sees the pointer also sees the finished
    // component behind it.
    LogComponent* component = cached.load(std::memory_order_acquire);
    // Null means that the descriptor has not been used yet. The first log call or level query
    // makes the component, and later ones take just the load above.
    if (!component) {
        component = internal::instantiateLogComponent(descriptor.name, descriptor.description, nullptr,
                                                      descriptor.safe);
        cached.store(component, std::memory_order_release);
    }
    return component;
}

// Common end of the logging functions. `typeFormat` tells the builder which types to read from the
// variable arguments, so it must match what the caller passed; a mismatch reads the list wrongly.
// The arguments are packed before the component sees the level, so a caller that wants to spare
// that work for a disabled level asks isEnabled first.
void logPlain(AufLogComponentDescriptor& descriptor, const void* object, LogLevel level, unsigned key,
              const char* format, const char* typeFormat, std::va_list arguments) {
    LogComponent* const component = componentOf(descriptor);
    // The builder is a temporary that lives until the end of this statement, so the packed
    // arguments stay valid throughout the call to log.
    component->log(object, level, key, string_literal(format),
                   internal::LogArgsBuilder::createFromVaList(typeFormat, arguments).args());
}

// Gives plain 1 or 0. A query can be a descriptor's first use, and then it creates the component
// as a log call would.
int isEnabled(AufLogComponentDescriptor& descriptor, LogLevel level) {
    return componentOf(descriptor)->isEnabled(level) ? 1 : 0;
}

}  // namespace
}  // namespace auf

// The simplest family has no object, and `format` serves twice: as the message and as the
// description of the argument types.
#define AUF_PLAIN_DEFINE_LOG(suffix, level)                                                    \
    void auf_internal_log_##suffix(AufLogComponentDescriptor* descriptor, unsigned messageKey, \
                                   const char* format, ...) {                                  \
        std::va_list arguments;                                                                \
        va_start(arguments, format);                                                           \
        auf::logPlain(*descriptor, nullptr, level, messageKey, format, format, arguments);     \
        va_end(arguments);                                                                     \
    }
// Here the types are described apart from the message, so `format` is not used to read the
// arguments. va_start has to name the last fixed parameter, which is now `typeFormat`.
#define AUF_PLAIN_DEFINE_LOG2(suffix, level)                                                    \
    void auf_internal_log2_##suffix(AufLogComponentDescriptor* descriptor, unsigned messageKey, \
                                    const char* format, const char* typeFormat, ...) {          \
        std::va_list arguments;                                                                 \
        va_start(arguments, typeFormat);                                                        \
        auf::logPlain(*descriptor, nullptr, level, messageKey, format, typeFormat, arguments);  \
        va_end(arguments);                                                                      \
    }
// As the second family, with the object that the line is about; null stands for none, as the other
// two families pass it.
#define AUF_PLAIN_DEFINE_LOG3(suffix, level)                                                                \
    void auf_internal_log3_##suffix(AufLogComponentDescriptor* descriptor, const void* object,              \
                                    unsigned messageKey, const char* format, const char* typeFormat, ...) { \
        std::va_list arguments;                                                                             \
        va_start(arguments, typeFormat);                                                                    \
        auf::logPlain(*descriptor, object, level, messageKey, format, typeFormat, arguments);               \
        va_end(arguments);                                                                                  \
    }
// Takes no variable arguments, so it can be asked before the arguments of a log call are even
// evaluated.
#define AUF_PLAIN_DEFINE_ISENABLED(suffix, level)                                    \
    int auf_logcomponent_isenabled_##suffix(AufLogComponentDescriptor* descriptor) { \
        return auf::isEnabled(*descriptor, level);                                   \
    }

// The fine levels get only the third logging family and the level query; the first two families
// are not defined for them.
AUF_PLAIN_LOG_LEVELS(AUF_PLAIN_DEFINE_LOG)
AUF_PLAIN_LOG_LEVELS(AUF_PLAIN_DEFINE_LOG2)
AUF_PLAIN_LOG_LEVELS(AUF_PLAIN_DEFINE_LOG3)
AUF_PLAIN_LOG_FINE_LEVELS(AUF_PLAIN_DEFINE_LOG3)
AUF_PLAIN_LOG_LEVELS(AUF_PLAIN_DEFINE_ISENABLED)
AUF_PLAIN_LOG_FINE_LEVELS(AUF_PLAIN_DEFINE_ISENABLED)

void auf_internal_log3_atlvl(AufLogComponentDescriptor* descriptor, int level, const void* object,
                             unsigned messageKey, const char* format, const char* typeFormat, ...) {
    std::va_list arguments;
    // The level comes at run time, so the build-time check of suffix against level does not cover
    // it. After logPlain has read the list, its state is unspecified, and va_end is the one thing
    // left to do with it.
    va_start(arguments, typeFormat);
    auf::logPlain(*descriptor, object, level, messageKey, format, typeFormat, arguments);
    va_end(arguments);
}

// The level goes to the component just as the caller gave it.
int auf_logcomponent_isenabled_atlvl(AufLogComponentDescriptor* descriptor, int level) {
    return auf::isEnabled(*descriptor, level);
}
