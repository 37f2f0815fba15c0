#include <algorithm>
#include <utility>
#include <vector>

#include "auf/lifecycle/log.hpp"
#include "auf/lockfree/pool_impl.hpp"

namespace auf {
namespace {

constexpr std::uint32_t kUnit = LockfreeStackPoolImpl::kUnit;
constexpr std::uint32_t kFirstChunk = LockfreeStackPoolImpl::kRecordSpace / kUnit;

// In a sound pool with every chunk free, each unit of space is accounted for exactly once.
class Ledger {
public:
    Ledger(const LockfreeStackPoolImpl& pool, std::uint32_t units) : pool_(pool), claimed_(units) {}

    bool foundCorruption() const { return corrupt_; }

    bool claim(std::uint32_t begin, std::uint32_t end) {
        for (std::uint32_t unit = begin; unit < end; ++unit) {
            if (unit >= claimed_.size() || claimed_[unit]) {
                logExtent(begin, end);
                AUF_LOG(g_aufLog, LL_Debug4,
                        ": extent used multiple times (eg crosslinked somehow). First faulting chunk: "
                        "address 0x%x "
                        "(chunk %u)\n",
                        pool_.deref(unit), unit);
                corrupt_ = true;
                return false;
            }
            claimed_[unit] = true;
        }
        return true;
    }

    // Returns whether there were any.
    bool reportUnclaimed() const {
        const auto first = claimed_.begin();
        bool found = false;
        for (auto end = first;; found = true) {
            const auto begin = std::find(end, claimed_.end(), false);
            if (begin == claimed_.end()) return found;
            end = std::find(begin, claimed_.end(), true);
            logExtent(static_cast<std::uint32_t>(begin - first), static_cast<std::uint32_t>(end - first));
            AUF_LOG(g_aufLog, LL_Debug4, ": unreferenced extent.\n");
        }
    }

private:
    void logExtent(std::uint32_t begin, std::uint32_t end) const {
        AUF_LOG(g_aufLog, LL_Debug4,
                "LockfreeStackPoolImpl Check: While considering extent addresses 0x%x -- 0x%x (chunk "
                "beginning %u "
                "-- ending %u)",
                pool_.deref(begin), pool_.deref(end), begin, end);
    }

    const LockfreeStackPoolImpl& pool_;
    std::vector<bool> claimed_;
    bool corrupt_ = false;
};

}  // namespace

// A list that is corrupt, or changes under the walk, may lead out of the arena or run in a circle.
template <typename Visit>
void LockfreeStackPoolImpl::forEachFree(unsigned bin, Visit visit) const {
    std::uint32_t index = bins_[bin].top();
    for (std::uint32_t steps = end_ / chunkSize(bin) + 1; index != 0 && steps != 0; --steps) {
        if (!visit(index) || index >= end_ / kUnit) return;
        index = ChunkHeader(deref(index)).link();
    }
}

LockfreeStackPool::Stats LockfreeStackPoolImpl::stats() const {
    unsigned inBins = 0;
    for (unsigned bin = 0; bin < kBinCount; ++bin) {
        std::uint32_t previous = 0;
        forEachFree(bin, [&](std::uint32_t index) {
            // A chunk that has just been handed out links to itself.
            if (std::exchange(previous, index) == index) return false;
            inBins += chunkSize(bin);
            return true;
        });
    }
    const unsigned neverUsed = end_ - marker_;
    return {inBins + neverUsed, inBins, neverUsed};
}

void LockfreeStackPoolImpl::dump() const {
    const std::uint32_t marker = marker_;
    AUF_LOG(g_aufLog, LL_Debug4, "LockfreeStackPoolImpl %p: Size %u FreeOffs %u (%#x)\n", this, end_, marker,
            marker);
    for (unsigned bin = 0; bin < kBinCount; ++bin) {
        const char* const remark = bins_[bin].top() == 0 ? " (Empty)" : "";
        const std::uint32_t largest = chunkSize(bin) - kChunkHeaderSize;
        if (bin == 0) {
            AUF_LOG(g_aufLog, LL_Debug4, "Bin 0 (Sizes 0-%u)%s\n", largest, remark);
        } else {
            AUF_LOG(g_aufLog, LL_Debug4, "Bin %u (Sizes %u-%u)%s\n", bin,
                    chunkSize(bin - 1) - kChunkHeaderSize, largest, remark);
        }

        const char* prefix = "    ";
        forEachFree(bin, [&](std::uint32_t index) {
            AUF_LOG(g_aufLog, LL_Debug4, "%sMark %#3x ContentPtr %p\n", prefix, index, deref(index));
            prefix = " -> ";
            return true;
        });
        AUF_LOG(g_aufLog, LL_Debug4, "%sNULL\n", prefix);
    }
}

bool LockfreeStackPoolImpl::check() const {
    const std::uint32_t marker = marker_ / kUnit;
    const std::uint32_t end = end_ / kUnit;
    Ledger ledger(*this, end);

    if (!ledger.claim(0, kFirstChunk)) {
        AUF_LOG(g_aufLog, LL_Debug4, "(While checking object space, %u bytes)\n", kRecordSpace);
    }
    if (!ledger.claim(marker, end)) {
        AUF_LOG(g_aufLog, LL_Debug4,
                "(While checking space for right of marker, chunk beginning %u -- ending %u)\n", marker, end);
    }
    for (unsigned bin = 0; bin < kBinCount; ++bin) {
        forEachFree(bin, [&](std::uint32_t index) {
            if (ledger.claim(index, index + chunkSize(bin) / kUnit)) return true;
            AUF_LOG(g_aufLog, LL_Debug4, "(While checking space for bin %u, chunk size bytes %u)\n", bin,
                    chunkSize(bin));
            return false;
        });
    }

    const bool corrupt = ledger.foundCorruption();
    const bool leaks = ledger.reportUnclaimed();
    if (!corrupt && !leaks) return true;

    AUF_LOG(g_aufLog, LL_Debug4,
            "(While checking LockfreeStackPoolImpl 0x%x which extends to 0x%x; bin storage 1st chunk: %u, "
            "current "
            "marker chunk: %u, end chunk: %u)\n",
            this, deref(end), kFirstChunk, marker, end);
    const char* verdict = "WARNING: Probable leaks";
    if (corrupt) verdict = leaks ? "ERROR: Probably both leaks and corruption" : "ERROR: Probable corruption";
    AUF_LOG(g_aufLog, LL_Debug4,
            "%s in a LockfreeStackPoolImpl, see log messages above in this thread's context!\n", verdict);
    logFlush();
    return !corrupt && g_configLockfreeStackPoolCheckAssertsForLeaks == 0;
}

}  // namespace auf
