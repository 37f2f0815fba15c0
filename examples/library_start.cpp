#include "library_start.h"

#include "auf/lifecycle.hpp"

int startLibrary() { return auf::init() ? 1 : 0; }
void stopLibrary() { auf::stop(); }
