/* Logging through functions with plain names, for hosts written in C or kept apart from the class interface.
 * It compiles as C and as C++.
 *
 *     static AufLogComponentDescriptor g_audioLog = {NULL, "phone.audio", "Capture and playback", 1};
 *
 *     if (auf_logcomponent_isenabled_LL_Warning(&g_audioLog)) {
 *         auf_internal_log_LL_Warning(&g_audioLog, 0x5A17E1u, "Lost %u of %u frames", lost, total);
 *     }
 *
 * A logging function tests no level: it always packs its arguments and sends the line on its way, where the
 * appenders' thresholds drop it if need be. Test first with the enabled function of the same level, which
 * costs one comparison, when the arguments or the call are worth skipping.
 *
 * Every function may be called from any thread at any time, a real-time thread too, once the library is
 * loaded; lines reach the appenders as those of log statements do (see auf/log/factory.hpp). Nothing is
 * logged until an appender is installed, and until then every enabled test gives 0. */
#ifndef AUF_LOG_PLAIN_H
#define AUF_LOG_PLAIN_H

#include "qel/api.hpp"

#if defined(__cplusplus)
#include "qel/abort.hpp"

namespace auf {
class LogComponent;
}
#endif

/* One log component, as a host names it. The host keeps it, normally as a static, and passes its address to
 * every call; the first call fills in `component`, which then stays for the life of the process. Two threads
 * that make the first call together both find the same component, so the descriptor needs no lock. Several
 * descriptors of one name share one component, and so its level. */
typedef struct AufLogComponentDescriptor {
#if defined(__cplusplus)
    auf::LogComponent* component;
#else
    struct AufLogComponent* component; /* opaque in C */
#endif
    /* Dotted, as in "phone.audio"; a '#' in it names an instance, as createLogComponent describes. It is
     * copied. */
    const char* name;
    /* Kept by the component, so it must stay valid for as long as the library is loaded. */
    const char* description;
    /* Nonzero when the component's lines carry no personal data. */
    int safe;
} AufLogComponentDescriptor;

/* The levels that have functions of their own, as X(suffix, level): the suffix of the function names and the
 * level that it stands for (those of auf::LogLevel; higher is more severe). LL_Fatal only logs at 80: no
 * function here ends the process. Every family has the levels of AUF_PLAIN_LOG_LEVELS; the families with an
 * object, and the enabled tests, also have those of AUF_PLAIN_LOG_FINE_LEVELS. */
#define AUF_PLAIN_LOG_LEVELS(X) \
    X(LL_Trace, 10)             \
    X(LL_Debug4, 20)            \
    X(LL_Debug3, 30)            \
    X(LL_Debug2, 40)            \
    X(LL_Debug1, 50)            \
    X(LL_Warning, 60)           \
    X(LL_Error, 70)             \
    X(LL_Fatal, 80)             \
    X(LL_MetaData, 90)
#define AUF_PLAIN_LOG_FINE_LEVELS(X) \
    X(LL_Debug6, 16)                 \
    X(LL_Debug5, 18)

/* The arguments of every logging function: the caller's 32-bit key of the statement, which travels with the
 * line unchanged (binary logs store it, and logmaps look the statement up by it), and the line's format,
 * which is not copied and so must be a literal or otherwise last as long as the library is loaded.
 *
 * In the families with a type format, the format that the line carries may be in any notation, to be
 * rewritten before it is shown (see auf/log/convert.hpp); the type format, in printf's notation, says only
 * which arguments follow. Arguments beyond the 64th are not kept. */

/* auf_internal_log_LL_Trace to auf_internal_log_LL_MetaData: the format also gives the arguments' types. */
#define AUF_PLAIN_DECLARE_LOG(suffix, level)                         \
    VANTREL_PRINTF(3, 4) VANTREL_API void auf_internal_log_##suffix( \
        AufLogComponentDescriptor* descriptor, unsigned messageKey, const char* format, ...);

/* auf_internal_log2_LL_Trace to auf_internal_log2_LL_MetaData: the types come from the type format. */
#define AUF_PLAIN_DECLARE_LOG2(suffix, level)                                                               \
    VANTREL_PRINTF(4, 5)                                                                                    \
    VANTREL_API void auf_internal_log2_##suffix(AufLogComponentDescriptor* descriptor, unsigned messageKey, \
                                                const char* format, const char* typeFormat, ...);

/* auf_internal_log3_LL_Trace to auf_internal_log3_LL_MetaData: a line about an object, whose address (and
 * the name that auf::LogFactory::setObjectName gave it) the line shows. The object may be null. */
#define AUF_PLAIN_DECLARE_LOG3(suffix, level)                                                               \
    VANTREL_PRINTF(5, 6) VANTREL_API void auf_internal_log3_##suffix(                                       \
        AufLogComponentDescriptor* descriptor, const void* object, unsigned messageKey, const char* format, \
        const char* typeFormat, ...);

/* auf_logcomponent_isenabled_LL_Trace to auf_logcomponent_isenabled_LL_MetaData: 1 when a line of that level
 * would reach an appender, else 0. */
#define AUF_PLAIN_DECLARE_ISENABLED(suffix, level) \
    VANTREL_API int auf_logcomponent_isenabled_##suffix(AufLogComponentDescriptor* descriptor);

#if defined(__cplusplus)
extern "C" {
#endif

AUF_PLAIN_LOG_LEVELS(AUF_PLAIN_DECLARE_LOG)
AUF_PLAIN_LOG_LEVELS(AUF_PLAIN_DECLARE_LOG2)
AUF_PLAIN_LOG_LEVELS(AUF_PLAIN_DECLARE_LOG3)
AUF_PLAIN_LOG_FINE_LEVELS(AUF_PLAIN_DECLARE_LOG3)
AUF_PLAIN_LOG_LEVELS(AUF_PLAIN_DECLARE_ISENABLED)
AUF_PLAIN_LOG_FINE_LEVELS(AUF_PLAIN_DECLARE_ISENABLED)

/* As the auf_internal_log3_ family, at any level. */
VANTREL_PRINTF(6, 7) VANTREL_API void auf_internal_log3_atlvl(AufLogComponentDescriptor* descriptor,
                                                              int level, const void* object,
                                                              unsigned messageKey, const char* format,
                                                              const char* typeFormat, ...);

/* As the auf_logcomponent_isenabled_ family, for any level. */
VANTREL_API int auf_logcomponent_isenabled_atlvl(AufLogComponentDescriptor* descriptor, int level);

#if !defined(__cplusplus)
/* Logs the calling thread's backtrace, flushes the log and ends the process; see qel/abort.hpp. */
_Noreturn VANTREL_API void qel_abort_with_stacktrace(void);
#endif

#if defined(__cplusplus)
}
#endif

#endif
