#include <map>
#include <mutex>
#include <string>

#include "auf/lifecycle/log.hpp"
#include "auf/mutex.hpp"
#include "auf/transport.hpp"
#include "platform/core/load_order.hpp"

namespace auf {
namespace {

// The pool ids of live transports. A log line carries only the id, and is rendered when its transport may be
// gone, so ids are not addresses and are not handed out again.
class PoolIds {
public:
    using Owner = const SharedArray<char>*;  // the short description

    // An id that is asked for belongs to the first that has it; a strand merely shares its parent's.
    unsigned add(unsigned id, Owner owner) {
        const std::lock_guard lock(mutex_);
        if (id != kNoThreadPoolId) {
            if (id != 0) owners_.try_emplace(id, owner);
            return id;
        }
        do {
            ++last_;
        } while (last_ == 0 || last_ == kNoThreadPoolId || !owners_.try_emplace(last_, owner).second);
        return last_;
    }

    void remove(unsigned id, Owner owner) {
        const std::lock_guard lock(mutex_);
        const auto found = owners_.find(id);
        if (found != owners_.end() && found->second == owner) owners_.erase(found);
    }

    bool describe(unsigned id, SharedArray<char>& description) {
        const std::lock_guard lock(mutex_);
        const auto found = owners_.find(id);
        if (found != owners_.end()) description = *found->second;
        return found != owners_.end();
    }

    // Short descriptions are read and written only through this.
    void assign(SharedArray<char>& to, const SharedArray<char>& from) {
        const std::lock_guard lock(mutex_);
        to = from;
    }

private:
    UncheckedMutex mutex_{"PoolIds"};
    std::map<unsigned, Owner> owners_;
    unsigned last_ = 0;
};

VANTREL_OUTLIVES_STATICS PoolIds g_poolIds;

}  // namespace

struct ThreadPoolTransport::Description {
    unsigned threadPoolId = 0;
    unsigned strandId = 0;
    SharedArray<char> shortText;
    std::string text;
};

ThreadPoolTransport::ThreadPoolTransport(const char* description, unsigned threadPoolId)
    : description_(std::make_unique<Description>()) {
    if (description) description_->text = description;
    description_->threadPoolId = g_poolIds.add(threadPoolId, &description_->shortText);
}

ThreadPoolTransport::~ThreadPoolTransport() { dtorCore(); }

void ThreadPoolTransport::dtorCore() {
    if (!description_) return;
    if (strandId() == 0) AUF_LOG(g_aufLog, LL_Debug4, "Removing ThreadPoolTransport id 0x%x", threadPoolId());
    g_poolIds.remove(threadPoolId(), &description_->shortText);
    description_.reset();
}

unsigned ThreadPoolTransport::threadPoolId() const { return description_->threadPoolId; }
unsigned ThreadPoolTransport::strandId() const { return description_->strandId; }
void ThreadPoolTransport::setStrandId(unsigned id) { description_->strandId = id; }

void ThreadPoolTransport::setShortDescString(const char* description) {
    g_poolIds.assign(description_->shortText, toSharedArray(description ? description : ""));
}

void ThreadPoolTransport::shortDescriptionString(SharedArray<char>& description) const {
    g_poolIds.assign(description, description_->shortText);
}

bool threadPoolShortStringDescFromId(unsigned id, SharedArray<char>& description) {
    if (g_poolIds.describe(id, description)) return true;
    description = toSharedArray("?");
    return false;
}

}  // namespace auf
