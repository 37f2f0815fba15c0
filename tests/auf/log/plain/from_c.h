/* Calls of auf/log/plain.h made from a C translation unit. */
#ifndef TESTS_AUF_LOG_PLAIN_FROM_C_H
#define TESTS_AUF_LOG_PLAIN_FROM_C_H

#include "auf/log/plain.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Each logging function of the header once, in the order of its tables, with the key family * 1000 + level
 * and the text "FAMILY LEVEL". */
void logThroughEveryFunction(AufLogComponentDescriptor* descriptor, const void* object);

/* The answers of the enabled tests, in the order of the header's tables, with their levels. Returns how many
 * there are. */
int askEveryEnabledTest(AufLogComponentDescriptor* descriptor, int* levels, int* answers);

#if defined(__cplusplus)
}
#endif

#endif
