#include "auf/dispatch/strand.hpp"

#include <atomic>
#include <utility>

#include "auf/dispatch/mrmw_transport.hpp"
#include "auf/lifecycle/log.hpp"
#include "auf/lockfree/atomic_update.hpp"
#include "platform/core/fatal.hpp"
#include "platform/core/load_order.hpp"
#include "platform/sync/thread_local.hpp"
#include "platform/system/clock.hpp"

namespace auf {
namespace {

using qel::internal::ThreadLocal;

constexpr unsigned kOutOfIds = 0xFFFFFFFF;

constinit std::atomic<unsigned> g_nextStrandId = 1;
constinit std::atomic<int> g_strandCount = 0;
VANTREL_OUTLIVES_STATICS ThreadLocal<unsigned> g_currentStrandId;

void delayIfEnabled() {
    if (g_strandDelayEnabled) qel::sleep(qel::internal::kUsPerMs);
}

// Runs its messages one at a time, in posting order, within one message of the parent at a time.
class Strand final : public QueuedTransport {
public:
    explicit Strand(IntrusivePtr<ThreadPoolTransport> parent)
        : QueuedTransport("(strand worker)", parent->threadPoolId()), parent_(std::move(parent)) {
        setStrandId(strandAllocId());
        ++g_strandCount;
    }

    ~Strand() override {
        AUF_LOG(g_aufLog, LL_Debug4, "S.%u Strand retiring", strandId());
        queue().drain();
        --g_strandCount;
    }

    void post(void* handle) override {
        queue().post(handle);
        schedule();
    }

    // Under a stopped parent nothing will run again, and queued calls that hold the strand would keep it for
    // ever.
    bool decrementRef() const override {
        if (parent_->isDoneCore() && !draining_.exchange(true)) {
            queue().drain();
            draining_ = false;
        }
        return QueuedTransport::decrementRef();
    }

private:
    void schedule() {
        // Looking first leaves the line with the running worker while a run is under way.
        if (!scheduled_.load() && !scheduled_.exchange(true)) {
            auf::post(parent_, [self = IntrusivePtr(this)] { self->run(); });
        }
    }

    void run() {
        const ThreadLocal<unsigned>::Scope current(g_currentStrandId, strandId());
        while (queue().dispatchOne(nullptr)) {
        }
        delayIfEnabled();
        scheduled_ = false;
        delayIfEnabled();
        // A post may have seen the flag still set after our last look at the queue.
        if (!queue().empty()) schedule();
    }

    const IntrusivePtr<ThreadPoolTransport> parent_;
    std::atomic<bool> scheduled_ = false;
    mutable std::atomic<bool> draining_ = false;
};

}  // namespace

bool g_strandDelayEnabled = false;

IntrusivePtr<ThreadPoolTransport> createStrandWithTransport(const IntrusivePtr<ThreadPoolTransport>& parent) {
    if (!parent) return nullptr;
    auto strand = makeIntrusive<Strand>(parent);
    if (!strand->isGood()) return nullptr;

    SharedArray<char> pool;
    parent->shortDescriptionString(pool);
    AUF_LOG(g_aufLog, LL_Debug4, "S.%u Strand created, served by P.%s id 0x%x", strand->strandId(),
            pool ? pool.get() : "", parent->threadPoolId());
    return strand;
}

IntrusivePtr<ThreadPoolTransport> createStrand(ThreadPoolPriority priority) {
    return createStrandWithTransport(globalThreadPoolTransport2(priority));
}

IntrusivePtr<ThreadPoolTransport> createStrand2(ThreadPoolPriority priority, unsigned& strandId) {
    IntrusivePtr<ThreadPoolTransport> strand = createStrand(priority);
    strandId = strand ? strand->strandId() : 0;
    return strand;
}

unsigned strandAllocId() {
    const unsigned id =
        internal::atomicUpdate(g_nextStrandId, [](unsigned& next) { next += next != kOutOfIds; }).before;
    if (id == kOutOfIds) VANTREL_FATAL(g_aufLog, kOutOfStrandIds, "Out of strand IDs! This is fatal.");
    return id;
}

unsigned strandCurrentId() { return g_currentStrandId.get(); }
void strandSetCurrentId(unsigned id) { g_currentStrandId.set(id); }

int internal::liveStrandCount() { return g_strandCount; }

}  // namespace auf
