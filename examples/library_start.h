/* What a host written in C needs besides auf/log/plain.h: the library's start and stop, and somewhere for
 * its lines to go. The C++ functions that do that cannot be called from C, so library_start.cpp, compiled as
 * C++, calls them on the host's behalf. */
#ifndef EXAMPLES_LIBRARY_START_H
#define EXAMPLES_LIBRARY_START_H

#if defined(__cplusplus)
extern "C" {
#endif

/* Starts the library and sends every line to standard output. 1 once it has started, else 0. Each start
 * needs a stop. */
int startLibraryLoggingToConsole(void);
void stopLibrary(void);

#if defined(__cplusplus)
}
#endif

#endif
