/* Usage: plain_log
 *
 * A host written in C. It starts the library with its lines going to standard output, logs through the
 * plain functions of auf/log/plain.h, each line after the enabled test of its level, and stops the library
 * again. The component's level is the default, DEBUG4, so WARN lines and those at level 25 are enabled. */
#include <stdio.h>
#include <stdlib.h>

#include "auf/log/plain.h"
#include "library_start.h"

static AufLogComponentDescriptor g_log = {NULL, "plain_demo", "The C example host", 1};

/* The keys of the statements, which a binary log would carry in place of their formats. */
enum { kLostFramesKey = 0x91C0001u, kDeviceKey = 0x91C0002u, kStoppingKey = 0x91C0003u };

int main(void) {
    const int lostFrames = 3;
    const int totalFrames = 250;
    int enabled = 0;

    if (!startLibraryLoggingToConsole()) {
        fprintf(stderr, "The library did not start.\n");
        return EXIT_FAILURE;
    }

    /* The first call makes the component and keeps it in the descriptor. */
    enabled = auf_logcomponent_isenabled_LL_Warning(&g_log);
    printf("WARN lines enabled: %d\n", enabled);
    if (enabled) {
        auf_internal_log_LL_Warning(&g_log, kLostFramesKey, "Lost %d of %d frames", lostFrames, totalFrames);
    }

    /* A line about an object, at a level that has no function of its own. */
    enabled = auf_logcomponent_isenabled_atlvl(&g_log, 25);
    printf("Level 25 lines enabled: %d\n", enabled);
    if (enabled) {
        auf_internal_log3_atlvl(&g_log, 25, &g_log, kDeviceKey, "Device %s opened", "%s", "speaker");
    }

    /* Without a test the arguments are packed even when no appender wants the line. */
    auf_internal_log_LL_Debug1(&g_log, kStoppingKey, "Stopping after %d frames", totalFrames);

    stopLibrary();
    if (g_log.component == NULL) {
        fprintf(stderr, "The descriptor has no component.\n");
        return EXIT_FAILURE;
    }
    printf("The plain-function host is done.\n");
    return EXIT_SUCCESS;
}
