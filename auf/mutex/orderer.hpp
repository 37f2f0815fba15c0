// The lock orderer: finds lock-order inversions among checked mutexes before they deadlock.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "auf/mutex.hpp"
#include "auf/mutex/mutex_core.hpp"

namespace auf::internal {

// Merges the order in which every thread takes checked mutexes into one tree of lock paths. A node stands for
// its mutex taken while exactly the mutexes on the path above it were held; each thread's paths start under a
// thread node of its own. The first time a thread takes a mutex on a new path, the orderer looks for a path
// of another thread that took, directly or through a chain of other mutexes, the mutexes in the opposite
// order, and logs what it found.
//
// The checked mutexes call the hooks from any thread. Each runs under the orderer's own unchecked mutex, and
// logs only after releasing it: logging takes checked mutexes, whose hooks need that mutex again and change
// the tree.
class MutexOrderer final : public IMutexOrderObserver {
public:
    MutexOrderer();
    ~MutexOrderer();
    MutexOrderer(const MutexOrderer&) = delete;
    MutexOrderer& operator=(const MutexOrderer&) = delete;

    // After the lock decision, before the platform lock (or after a successful try).
    void locking(MutexCoreImp& mutex, unsigned thread) override;
    // Before the platform unlock. Mutexes may be released in any order.
    void unlocking(MutexCoreImp& mutex, unsigned thread) override;
    // From the mutex's destructor: no node names the record once this returns.
    void forget(MutexCoreImp& mutex) override;

private:
    static constexpr unsigned kFrames = 64;

    struct Node {
        std::map<const MutexCoreImp*, std::unique_ptr<Node>> children;
        Node* parent = nullptr;
        Node* nextSameMutex = nullptr;  // older nodes of the same mutex, from the mutex index
        MutexCoreImp* mutex = nullptr;
        const char* name = nullptr;
        unsigned thread = 0;       // the last thread that reached the node
        unsigned generation = 0;   // the last search that visited it
        Node* pathLink = nullptr;  // towards the new node, in the search that visited it last
        unsigned frameCount = 0;
        std::array<void*, kFrames> frames{};  // where the node was first reached
    };

    struct Inversion;

    // A thread's node owns the pseudo record that it names.
    struct ThreadRoot {
        std::unique_ptr<MutexCoreImp> record;
        Node* node = nullptr;
    };

    bool isThreadNode(const Node& node) const { return node.parent == &root_; }
    Node& threadNode(unsigned thread);
    std::pair<Node*, bool> child(Node& parent, MutexCoreImp& mutex, unsigned thread, const Node* model);
    void copy(const Node& source, Node& parent, const Node& current, Node*& currentCopy);
    bool heldOnPath(const Node& node, const MutexCoreImp& mutex) const;
    void unlink(const Node& node);
    bool redirect(const Node& from, Node* to);
    void remove(Node& node, bool& held);
    void merge(Node& parent, std::unique_ptr<Node> node);
    void dropIfIdle(Node& threadNode);
    bool related(const Node& p, const Node& q) const;
    std::optional<Inversion> search(Node& added);
    Inversion describe(const Node& found) const;
    static void log(Inversion& inversion);

    UncheckedMutex mutex_{"auf::internal::MutexOrderer"};
    unsigned generation_ = 0;
    Node root_;
    std::unordered_map<unsigned, Node*> current_;           // only threads that hold a checked mutex
    std::unordered_map<const MutexCoreImp*, Node*> index_;  // the newest node of each mutex
    std::unordered_map<unsigned, ThreadRoot> threadNodes_;
};

// Library start and stop: the orderer runs between them when it and the deadlock monitor are enabled.
void startMutexOrderer();
void stopMutexOrderer();

}  // namespace auf::internal
