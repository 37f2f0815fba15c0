// A copy of the system's trusted root certificates, read once in the background at each start of the
// library and dropped at its stop. Nothing else in the library reads it.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "auf/object.hpp"
#include "qel/sync.hpp"

namespace auf::internal {

// Where the certificates come from: the system's root store, or a test's stand-in.
class RootCertSource {
public:
    RootCertSource() = default;
    RootCertSource(const RootCertSource&) = delete;
    RootCertSource& operator=(const RootCertSource&) = delete;

    // False when there is nothing to read.
    virtual bool open(unsigned& count) = 0;
    // The next certificate's DER bytes, valid until the next call; null at the end.
    virtual const void* next(unsigned& size) = 0;
    virtual ~RootCertSource() = default;
};

std::unique_ptr<RootCertSource> createSystemRootCertSource();

// Written only by the one load; read only once its completion flag is up.
class RootCertCache final : public ManagedObject {
public:
    using Certificate = std::vector<std::byte>;

    explicit RootCertCache(std::unique_ptr<RootCertSource> source);
    ~RootCertCache() override;

    // Whether the completion flag exists, without which the cache is never loaded.
    bool canLoad() const { return qel::flagGood(completed_); }
    // Reads every certificate of the source, then raises the completion flag, also when the source would
    // not open. Called once, on a pool worker.
    void load();

    // True when the load ended within `us` microseconds.
    bool waitCompleted(unsigned us) { return qel::flagWait(completed_, us); }
    bool loaded() const { return loaded_; }
    const std::vector<Certificate>& certificates() const { return certificates_; }

private:
    unsigned count_ = 0;
    std::vector<Certificate> certificates_;
    qel::FlagImpl* completed_ = nullptr;
    bool loaded_ = false;
    const std::unique_ptr<RootCertSource> source_;
};

// The start step: makes a cache around `source`, posts its load to the normal-priority pool, and keeps it
// until the stop step.
void startRootCertPreload(std::unique_ptr<RootCertSource> source);
// The stop step: drops the kept cache, which goes once its load, if one runs, has ended too.
void stopRootCertPreload();
// The cache that start keeps, null when there is none. For tests.
IntrusivePtr<RootCertCache> currentRootCertCache();

}  // namespace auf::internal
