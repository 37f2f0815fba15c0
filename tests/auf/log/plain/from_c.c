#include "tests/auf/log/plain/from_c.h"

#define LOG(suffix, level) auf_internal_log_##suffix(descriptor, 1000u + (level), "log %d", (level));
#define LOG2(suffix, level) auf_internal_log2_##suffix(descriptor, 2000u + (level), "log2 %s", "%d", (level));
#define LOG3(suffix, level) \
    auf_internal_log3_##suffix(descriptor, object, 3000u + (level), "log3 %s", "%d", (level));
#define ASK(suffix, level)   \
    levels[count] = (level); \
    answers[count++] = auf_logcomponent_isenabled_##suffix(descriptor);

void logThroughEveryFunction(AufLogComponentDescriptor* descriptor, const void* object) {
    AUF_PLAIN_LOG_LEVELS(LOG)
    AUF_PLAIN_LOG_LEVELS(LOG2)
    AUF_PLAIN_LOG_LEVELS(LOG3)
    AUF_PLAIN_LOG_FINE_LEVELS(LOG3)
}

int askEveryEnabledTest(AufLogComponentDescriptor* descriptor, int* levels, int* answers) {
    int count = 0;
    AUF_PLAIN_LOG_LEVELS(ASK)
    AUF_PLAIN_LOG_FINE_LEVELS(ASK)
    return count;
}
