/* Suspend and resume, called from a C translation unit. */
#include "auf/app_suspension.h"

void suspendFromC(void);
void resumeFromC(void);

void suspendFromC(void) { aufFireApplicationSuspendingAsync(); }
void resumeFromC(void) { aufFireApplicationResumingAsync(); }
