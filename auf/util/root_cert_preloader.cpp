#include "auf/util/root_cert_preloader.hpp"

#include <mutex>
#include <utility>

#include "auf/lifecycle.hpp"
#include "auf/mutex.hpp"
#include "auf/thread_pool.hpp"
#include "qel/openssl.hpp"

namespace auf {
namespace internal {
namespace {

class SystemRootCertSource final : public RootCertSource {
public:
    bool open(unsigned& count) override {
        store_ = qel::rootCertStoreOpen(count, nullptr);
        return store_ != nullptr;
    }
    const void* next(unsigned& size) override { return qel::rootCertStoreNext(store_, size); }
    ~SystemRootCertSource() override { qel::rootCertStoreClose(store_); }

private:
    qel::CertStore* store_ = nullptr;
};

CheckedMutex g_rootCertMutex("auf::internal::g_rootCertMutex");
IntrusivePtr<RootCertCache> g_current;  // under g_rootCertMutex

}  // namespace

std::unique_ptr<RootCertSource> createSystemRootCertSource() {
    return std::make_unique<SystemRootCertSource>();
}

RootCertCache::RootCertCache(std::unique_ptr<RootCertSource> source) : source_(std::move(source)) {
    qel::flagCreate(completed_, "RootCertStoreLoaded flag");
}

RootCertCache::~RootCertCache() { qel::flagDestroy(completed_); }

void RootCertCache::load() {
    if (source_->open(count_)) {
        loaded_ = true;
        unsigned size = 0;
        while (const void* const bytes = source_->next(size)) {
            if (size == 0) break;
            const auto* const begin = static_cast<const std::byte*>(bytes);
            certificates_.emplace_back(begin, begin + size);
        }
    }
    qel::flagRaise(completed_);
}

void startRootCertPreload(std::unique_ptr<RootCertSource> source) {
    const std::lock_guard lock(g_rootCertMutex);
    auto cache = makeIntrusive<RootCertCache>(std::move(source));
    if (cache->canLoad()) {
        post(globalThreadPoolTransport(qel::ThreadPoolPriority::kNormal), [cache] { cache->load(); });
    }
    g_current = std::move(cache);
}

void stopRootCertPreload() {
    const std::lock_guard lock(g_rootCertMutex);
    g_current.reset();
}

IntrusivePtr<RootCertCache> currentRootCertCache() {
    const std::lock_guard lock(g_rootCertMutex);
    return g_current;
}

}  // namespace internal

bool g_enablePreloadAtStartup = true;

}  // namespace auf
