// Thread pools, and two transports that stand in for one. Any thread may call these while the library runs.
//
// A pool runs its messages concurrently and in no particular order; auf/strand.hpp adds order. It starts
// without workers and adds one whenever a message would otherwise wait, so a call may block. A worker leaves
// after 5.51 s without work, unless only min(processors, 4) are left. Pools last until the library stops.
#pragma once

#include "auf/call.hpp"
#include "auf/sched_hint.hpp"
#include "qel/thread.hpp"

namespace auf {

using qel::ThreadPoolPriority;

// The standard pool of that priority, made on first use. An invalid priority is fatal.
VANTREL_API ThreadTransport& globalThreadPoolTransport(ThreadPoolPriority priority);
VANTREL_API IntrusivePtr<ThreadPoolTransport> globalThreadPoolTransport2(ThreadPoolPriority priority);

// The id of the pool that the calling thread works for, or kNoThreadPoolId.
VANTREL_API unsigned threadPoolCurrentId();

// The most workers that a pool may have, read when it is made.
extern VANTREL_API unsigned g_configThreadPoolMaxThreads;

// Queues messages until its owner runs them with dispatchOne. Null when the global pool is exhausted.
VANTREL_API IntrusivePtr<ThreadPoolTransport> createExplicitExecuteThreadPoolTransport();

// Runs messages in order on a new thread of its own, which ends with the transport: what is still queued then
// is not run. The hint may be null.
VANTREL_API IntrusivePtr<ThreadPoolTransport> createSingleThreadedThreadPoolTransport(const char* name,
                                                                                      const SchedHint* hint);

// Here the thread keeps the transport alive, and ends when it finds `*done` set, which it looks at whenever
// it has run out of messages. So set it in a posted call.
VANTREL_API IntrusivePtr<ThreadPoolTransport> createSingleThreadedThreadPoolTransport(bool* done,
                                                                                      const char* name,
                                                                                      const SchedHint* hint);

// ---- Further pools ----

// A new pool, until it is registered or destroyed.
struct ThreadPoolAggregate;

// Make a pool like the standard one of that priority, or with that hint and those names. Destroying one that
// was never registered waits for its workers to leave and throws its queued calls away unrun; null does
// nothing.
VANTREL_API ThreadPoolAggregate* createStandardAggregateForPrio(ThreadPoolPriority priority);
VANTREL_API ThreadPoolAggregate* threadPoolCreateCompat(const SchedHint& hint, const char* name,
                                                        const char* shortName);
VANTREL_API void destroyStandardAggregate(ThreadPoolAggregate* aggregate);

// Key 0 shares its place with the standard high-priority pool.
inline constexpr unsigned kThreadPoolKeyCount = 33;

// Takes over the aggregate. If the key is taken or invalid, it is destroyed and the result is false. One that
// is registered already stays as it is, and the result tells whether it is registered for this key.
VANTREL_API bool threadPoolRegistryRegisterThreadPoolForKey(unsigned key, ThreadPoolAggregate* aggregate);

// Null if there is none.
VANTREL_API IntrusivePtr<ThreadPoolTransport> threadPoolRegistryThreadPoolFromKey(unsigned key);

// The same by place in the registry, which is the priority + 1 or the key + 3.
VANTREL_API ThreadPoolAggregate* threadPoolFromKeyCore(unsigned slot);

// Examine the global pool, which holds the messages, and return whether its books balance. They log the
// figures unless told to be quiet, and with `warn` always when they do not. `used` is the most that has been
// needed.
VANTREL_API bool threadPoolStats(bool warn, bool quiet, unsigned& used);
VANTREL_API bool threadPoolStats(bool warn);

}  // namespace auf
