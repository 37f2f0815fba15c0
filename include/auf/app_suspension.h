/* Telling the library that the application is about to be suspended, or has resumed. It compiles as C and as
 * C++; auf/app_suspension.hpp has the interfaces through which the library's components and the host take
 * part in a suspension.
 *
 * Both functions return at once and may be called from any thread while the library runs. The library then
 * tells every monitor, on its own transport, that the application is suspending; once they have all returned,
 * and every finalization task has ended or run out of time, it tells them that it is suspended. A suspend
 * while one is under way or done changes nothing. A resume ends any of those states and tells every monitor.
 */
#ifndef AUF_APP_SUSPENSION_H
#define AUF_APP_SUSPENSION_H

#include "qel/api.hpp"

#if defined(__cplusplus)
extern "C" {
#endif

VANTREL_API void aufFireApplicationSuspendingAsync(void);
VANTREL_API void aufFireApplicationResumingAsync(void);

#if defined(__cplusplus)
}
#endif

#endif
