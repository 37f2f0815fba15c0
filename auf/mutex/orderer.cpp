#include "auf/mutex/orderer.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "auf/lifecycle/log.hpp"
#include "auf/mutex_diagnostics.hpp"
#include "qel/abort.hpp"
#include "qel/backtrace.hpp"
#include "qel/thread.hpp"

namespace auf {

bool g_configMutexOrdererEnabled = false;
bool g_configMutexOrdererAbortOnPotential = false;

namespace internal {

// What a report prints, copied under the orderer's mutex: once it is released, any mutex that the tree names
// may be destroyed.
struct MutexOrderer::Inversion {
    struct Stack {
        std::string name;
        unsigned thread = 0;
        std::vector<std::pair<const void*, std::string>> held;  // innermost first
        unsigned frameCount = 0;
        std::array<void*, kFrames> frames{};
    };

    std::string title;
    std::vector<Stack> stacks;  // from the new node along the path that closes the cycle
};

MutexOrderer::MutexOrderer() {
    root_.name = "root";
    root_.thread = threadCurrentId();
}

MutexOrderer::~MutexOrderer() = default;

void MutexOrderer::locking(MutexCoreImp& mutex, unsigned thread) {
    if (!g_configMutexOrdererEnabled) return;
    std::optional<Inversion> found;
    {
        const std::lock_guard lock(mutex_);
        Node*& current = current_[thread];
        Node& from = current ? *current : threadNode(thread);
        const auto [node, created] = child(from, mutex, thread, nullptr);
        current = node;
        // A known path was searched when it was new; a recursive lock cannot invert anything.
        if (created && !heldOnPath(from, mutex)) found = search(*node);
    }
    if (found) log(*found);
}

void MutexOrderer::unlocking(MutexCoreImp& mutex, unsigned thread) {
    if (!g_configMutexOrdererEnabled) return;
    const std::lock_guard lock(mutex_);
    const auto entry = current_.find(thread);
    if (entry == current_.end()) return;
    Node& current = *entry->second;
    Node* released = &current;
    Node* below = nullptr;  // the child of the released node on the thread's path
    while (released->mutex != &mutex) {
        below = released;
        released = released->parent;
        if (isThreadNode(*released)) return;  // taken before the orderer ran, or never
    }
    // Released out of order: what is still held is the path without the released mutex, so the part of the
    // tree below it is recorded again where that mutex was taken. The old nodes stay as history.
    Node* now = released->parent;
    if (below) copy(*below, *released->parent, current, now);
    if (isThreadNode(*now)) {
        current_.erase(entry);
    } else {
        entry->second = now;
    }
}

void MutexOrderer::forget(MutexCoreImp& mutex) {
    // Runs whatever the switch says: no node may outlive the record that it names.
    bool held = false;
    {
        const std::lock_guard lock(mutex_);
        for (auto entry = index_.find(&mutex); entry != index_.end(); entry = index_.find(&mutex)) {
            remove(*entry->second, held);
        }
    }
    if (held) {
        AUF_LOG(g_aufLog, LL_Debug4, "Mutex %s/%p was deallocated while being held", mutex.name,
                static_cast<const void*>(&mutex));
    }
}

MutexOrderer::Node& MutexOrderer::threadNode(unsigned thread) {
    static constexpr const char* kName = "threadnode";
    ThreadRoot& entry = threadNodes_[thread];
    if (!entry.node) {
        entry.record = std::make_unique<MutexCoreImp>();
        entry.record->name = kName;
        auto node = std::make_unique<Node>();
        node->parent = &root_;
        node->mutex = entry.record.get();
        node->name = kName;
        node->thread = thread;
        entry.node = node.get();
        root_.children.emplace(node->mutex, std::move(node));
    }
    return *entry.node;
}

std::pair<MutexOrderer::Node*, bool> MutexOrderer::child(Node& parent, MutexCoreImp& mutex, unsigned thread,
                                                         const Node* model) {
    constexpr unsigned kSkippedFrames = 3;  // the capture, this function and the hook
    auto [entry, created] = parent.children.try_emplace(&mutex);
    if (created) {
        auto node = std::make_unique<Node>();
        node->parent = &parent;
        node->mutex = &mutex;
        node->name = mutex.name;
        Node*& newest = index_[&mutex];
        node->nextSameMutex = std::exchange(newest, node.get());
        if (model) {
            node->frameCount = model->frameCount;
            node->frames = model->frames;
        } else {
            node->frameCount = qel::captureBackTraceInfo(node->frames.data(), kFrames, kSkippedFrames);
        }
        entry->second = std::move(node);
    }
    entry->second->thread = thread;
    return {entry->second.get(), created};
}

void MutexOrderer::copy(const Node& source, Node& parent, const Node& current, Node*& currentCopy) {
    Node& node = *child(parent, *source.mutex, source.thread, &source).first;
    if (&source == &current) currentCopy = &node;
    for (const auto& entry : source.children) copy(*entry.second, node, current, currentCopy);
}

bool MutexOrderer::heldOnPath(const Node& node, const MutexCoreImp& mutex) const {
    for (const Node* held = &node; !isThreadNode(*held); held = held->parent) {
        if (held->mutex == &mutex) return true;
    }
    return false;
}

void MutexOrderer::unlink(const Node& node) {
    const auto entry = index_.find(node.mutex);
    Node** link = &entry->second;
    while (*link != &node) link = &(*link)->nextSameMutex;
    *link = node.nextSameMutex;
    if (!entry->second) index_.erase(entry);
}

// Only the thread whose paths the node belongs to can be at it.
bool MutexOrderer::redirect(const Node& from, Node* to) {
    const auto entry = std::find_if(current_.begin(), current_.end(),
                                    [&](const auto& thread) { return thread.second == &from; });
    if (entry == current_.end()) return false;
    if (to) {
        entry->second = to;
    } else {
        current_.erase(entry);
    }
    return true;
}

void MutexOrderer::remove(Node& node, bool& held) {
    unlink(node);
    Node& parent = *node.parent;
    // A thread that held the mutex on top now holds the rest of its path.
    if (redirect(node, isThreadNode(parent) ? nullptr : &parent)) held = true;
    const std::unique_ptr<Node> owned = std::move(parent.children.extract(node.mutex).mapped());
    for (auto& entry : std::exchange(owned->children, {})) merge(parent, std::move(entry.second));
    if (isThreadNode(parent)) dropIfIdle(parent);
}

void MutexOrderer::merge(Node& parent, std::unique_ptr<Node> node) {
    auto [entry, moved] = parent.children.try_emplace(node->mutex);
    if (moved) {
        node->parent = &parent;
        entry->second = std::move(node);
        return;
    }
    // The same held-lock sequence is there already: keep that node and give it this one's paths.
    Node& kept = *entry->second;
    unlink(*node);
    redirect(*node, &kept);
    for (auto& grandchild : std::exchange(node->children, {})) merge(kept, std::move(grandchild.second));
}

void MutexOrderer::dropIfIdle(Node& threadNode) {
    const unsigned thread = threadNode.thread;
    if (!threadNode.children.empty() || current_.contains(thread)) return;
    root_.children.erase(threadNode.mutex);
    threadNodes_.erase(thread);
}

// Whether the orders of two nodes are kept apart: they are the same thread's, or were taken under a common
// lock. Only the locks held when each was taken count, not their own mutexes.
bool MutexOrderer::related(const Node& p, const Node& q) const {
    if (p.thread == q.thread) return true;
    const auto depth = [this](const Node* node) {
        unsigned count = 0;
        for (; !isThreadNode(*node); node = node->parent) ++count;
        return count;
    };
    const Node* a = p.parent;
    const Node* b = q.parent;
    unsigned aDepth = depth(a);
    unsigned bDepth = depth(b);
    if (aDepth == 0 || bDepth == 0) return false;
    for (; aDepth > bDepth; --aDepth) a = a->parent;
    for (; bDepth > aDepth; --bDepth) b = b->parent;
    while (!isThreadNode(*a) && a->mutex != b->mutex) {
        a = a->parent;
        b = b->parent;
    }
    return !isThreadNode(*a);
}

// Looks for a node of another thread that took a mutex which the new node's path holds while it held the new
// node's mutex, directly or through a chain of such orders, each of which comes from a thread other than the
// one before it. Each node is visited once per search.
std::optional<MutexOrderer::Inversion> MutexOrderer::search(Node& added) {
    const unsigned generation = ++generation_;
    added.generation = generation;
    added.pathLink = nullptr;
    std::unordered_set<const MutexCoreImp*> scanned;
    std::vector<Node*> pending{&added};
    while (!pending.empty()) {
        Node& from = *pending.back();
        pending.pop_back();
        for (Node* held = from.parent; !isThreadNode(*held); held = held->parent) {
            if (!scanned.insert(held->mutex).second) continue;
            for (Node* other = index_.find(held->mutex)->second; other; other = other->nextSameMutex) {
                if (other->generation == generation || related(*other, from)) continue;
                other->generation = generation;
                other->pathLink = &from;
                if (heldOnPath(*other->parent, *added.mutex)) return describe(*other);
                pending.push_back(other);
            }
        }
    }
    return std::nullopt;
}

MutexOrderer::Inversion MutexOrderer::describe(const Node& found) const {
    std::vector<const Node*> path;
    for (const Node* node = &found; node; node = node->pathLink) path.insert(path.begin(), node);
    Inversion inversion;
    inversion.title = "Lock order inversion involving ";
    for (const Node* node : path) {
        if (node != path.front()) inversion.title += ", ";
        inversion.title += node->name;
        Inversion::Stack& stack = inversion.stacks.emplace_back();
        stack.name = node->name;
        stack.thread = node->thread;
        for (const Node* held = node; held != &root_; held = held->parent) {
            stack.held.emplace_back(held->mutex, held->name);
        }
        stack.frameCount = node->frameCount;
        stack.frames = node->frames;
    }
    inversion.title += " detected.";
    return inversion;
}

void MutexOrderer::log(Inversion& inversion) {
    AUF_LOG(g_aufLog, LL_Debug4, "%s", inversion.title.c_str());
    for (Inversion::Stack& stack : inversion.stacks) {
        AUF_LOG(g_aufLog, LL_Debug4, "Lock stack of %s on thread %d:\n", stack.name.c_str(),
                static_cast<int>(stack.thread));
        for (const auto& [record, name] : stack.held) {
            AUF_LOG(g_aufLog, LL_Debug4, "  %p/%s\n", record, name.c_str());
        }
        AUF_LOG(g_aufLog, LL_Debug4, "Stacktrace of %s:\n", stack.name.c_str());
        qel::logBackTraceInfo(stack.frames.data(), stack.frameCount, LL_Debug4);
    }
    AUF_LOG(g_aufLog, LL_Debug4, "Stacktrace of inversion discovery:");
    std::array<void*, kFrames> frames{};
    qel::logBackTraceInfo(frames.data(), qel::captureBackTraceInfo(frames.data(), kFrames, 1), LL_Debug4);
    if (g_configMutexOrdererAbortOnPotential) qel::abort();
}

namespace {

// Between the library's start and stop, when they run it. Start and stop are serialised.
MutexOrderer* g_running = nullptr;

}  // namespace

void startMutexOrderer() {
    if (!g_configMutexDeadlockMonitorEnabled || !g_configMutexOrdererEnabled) return;
    g_running = new MutexOrderer;
    AUF_LOG(g_aufLog, LL_Debug4, "MutexOrderer active\n");
    g_mutexOrderer.publish(g_running);
}

void stopMutexOrderer() {
    if (!g_running) return;
    (void)g_mutexOrderer.withdraw();
    AUF_LOG(g_aufLog, LL_Debug4, "MutexOrderer shutting down\n");
    delete std::exchange(g_running, nullptr);
}

}  // namespace internal
}  // namespace auf
