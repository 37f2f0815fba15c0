// __try and __except, which this compiler lacks.
#pragma once

#include <windows.h>

#include "qel/api.hpp"

namespace qel::internal {

// Answers EXCEPTION_EXECUTE_HANDLER or EXCEPTION_CONTINUE_SEARCH.
using ExceptionFilter = int (*)(unsigned code, EXCEPTION_POINTERS* exception);

// Calls the function and returns true. If the filter takes a structured exception that the call raises,
// the call is abandoned, without running any destructor, and the result is false.
bool guardedCall(void (*function)(void*), void* argument, ExceptionFilter filter);

}  // namespace qel::internal
