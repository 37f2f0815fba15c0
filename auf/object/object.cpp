/*
 * Ties each Object's construction and destruction to the live count, and sends its log lines out
 * through its own prefix.
 */
#include "auf/object.hpp"

#include <cstdint>

#include "auf/log/legacy.hpp"
#include "auf/object/live_count.hpp"

namespace auf {

int g_objectLogLevel = 2;

// Counting happens in the base constructor, before derived parts exist, so `this` serves there as
// an address.
Object::Object() : loggingPrefix_(&g_objectLogLinePrefix) { internal::incrementObjectCount(this); }
Object::~Object() { internal::objectCountDecrement(this); }

void Object::logv(bool abort, const char* format, std::va_list arguments) const {
    logvEx(abort, &g_objectLogLineRenderer, loggingPrefix_, true, reinterpret_cast<std::intptr_t>(this),
           format, arguments);
}

void objectLog(const Object* object, bool abort, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    object->logv(abort, format, arguments);
    va_end(arguments);
}

}  // namespace auf
