/* The library's start and stop for a host written in C, which cannot call the C++ functions of
 * auf/lifecycle.hpp itself: library_start.cpp, compiled as C++, calls them on its behalf. */
#ifndef EXAMPLES_LIBRARY_START_H
#define EXAMPLES_LIBRARY_START_H

#if defined(__cplusplus)
extern "C" {
#endif

/* 1 once the library has started, else 0. Each start needs a stop. */
int startLibrary(void);
void stopLibrary(void);

#if defined(__cplusplus)
}
#endif

#endif
