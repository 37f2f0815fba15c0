// Logging crashes.
#pragma once

#include <windows.h>

#include "qel/api.hpp"

namespace qel {
namespace priv {

// Logs the exception if it is a crash, and takes it if g_dontTerminateOnThreadException is set.
int winSehLoggingExceptionFilter(unsigned code, EXCEPTION_POINTERS* exception);

}  // namespace priv

namespace internal {

// Between these two, crashes on the host's threads are logged too, before the host's own filter sees them.
void installTopLevelFilter();
void removeTopLevelFilter();

}  // namespace internal
}  // namespace qel
