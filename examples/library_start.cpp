#include "library_start.h"

#include "auf/lifecycle.hpp"
#include "auf/log/factory.hpp"
#include "auf/log/text.hpp"

int startLibraryLoggingToConsole() {
    if (!auf::init()) return 0;
    auf::LogFactory::instance().addAppender(auf::createStdoutLogAppender());
    return 1;
}

// The library's stop removes the appender.
void stopLibrary() { auf::stop(); }
