// The background copy of the system's root certificates, with the system's store and with stand-ins.
#include <windows.h>

#include <wincrypt.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auf/event.hpp"
#include "auf/lifecycle.hpp"
#include "auf/util/root_cert_preloader.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::internal::currentRootCertCache;
using auf::internal::RootCertCache;
using auf::internal::RootCertSource;

// Holds a load up inside the source: `entered` is raised there, and the load goes on once `opened` is.
struct Gate {
    auf::Flag entered;
    auf::Flag opened;
};

// Hands out its certificates, each after the gate when there is one, and says when it is destroyed.
class FakeSource final : public RootCertSource {
public:
    FakeSource(bool opens, std::vector<std::string> certificates, std::atomic<bool>& destroyed,
               Gate* gate = nullptr)
        : opens_(opens), certificates_(std::move(certificates)), destroyed_(destroyed), gate_(gate) {}
    ~FakeSource() override { destroyed_ = true; }

    bool open(unsigned& count) override {
        count = 1;
        return opens_;
    }
    const void* next(unsigned& size) override {
        if (gate_) {
            gate_->entered.raise();
            gate_->opened.wait();
        }
        if (next_ == certificates_.size()) return nullptr;
        const std::string& certificate = certificates_[next_++];
        size = static_cast<unsigned>(certificate.size());
        return certificate.data();
    }

private:
    const bool opens_;
    const std::vector<std::string> certificates_;
    std::size_t next_ = 0;
    std::atomic<bool>& destroyed_;
    Gate* const gate_;
};

std::vector<std::string> texts(const std::vector<RootCertCache::Certificate>& certificates) {
    std::vector<std::string> result;
    result.reserve(certificates.size());
    for (const auto& certificate : certificates) {
        result.emplace_back(reinterpret_cast<const char*>(certificate.data()), certificate.size());
    }
    return result;
}

TEST(RootCertPreloader, CopiesTheSystemStoreAtStart) {
    const test::Override enabled(auf::g_enablePreloadAtStartup, true);
    ASSERT_TRUE(auf::init());
    {  // Stop waits for every object, so the cache goes first.
        const auf::IntrusivePtr<RootCertCache> cache = currentRootCertCache();
        ASSERT_TRUE(cache);
        ASSERT_TRUE(cache->waitCompleted(test::kPatienceUs));
        EXPECT_TRUE(cache->loaded());
        ASSERT_FALSE(cache->certificates().empty());
        for (const RootCertCache::Certificate& der : cache->certificates()) {
            const CERT_CONTEXT* const parsed = CertCreateCertificateContext(
                X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
            EXPECT_NE(parsed, nullptr);
            CertFreeCertificateContext(parsed);
        }
    }
    auf::stop();
    EXPECT_FALSE(currentRootCertCache());
}

TEST(RootCertPreloader, ReadsNothingWhenDisabled) {
    const test::Override disabled(auf::g_enablePreloadAtStartup, false);
    ASSERT_TRUE(auf::init());
    EXPECT_FALSE(currentRootCertCache());
    auf::stop();
}

TEST(RootCertPreloader, StopsOnTheFirstEmptyCertificateAndCompletesAfterAFailedOpen) {
    const test::Override disabled(auf::g_enablePreloadAtStartup, false);
    ASSERT_TRUE(auf::init());
    struct Case {
        bool opens;
        std::vector<std::string> given;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {true, {"one", "two"}, {"one", "two"}},
        {true, {"one", "", "three"}, {"one"}},
        {false, {"one"}, {}},
    };
    for (const Case& c : cases) {
        std::atomic<bool> destroyed = false;
        auf::internal::startRootCertPreload(std::make_unique<FakeSource>(c.opens, c.given, destroyed));
        auf::IntrusivePtr<RootCertCache> cache = currentRootCertCache();
        ASSERT_TRUE(cache);
        ASSERT_TRUE(cache->waitCompleted(test::kPatienceUs));
        EXPECT_EQ(cache->loaded(), c.opens);
        EXPECT_EQ(texts(cache->certificates()), c.kept);
        auf::internal::stopRootCertPreload();
        EXPECT_FALSE(destroyed);  // still ours
        cache.reset();
        // The load lets its reference go just after it raised the flag.
        EXPECT_TRUE(test::eventually([&] { return destroyed.load(); }));
    }
    auf::stop();
}

// The load keeps the cache, and the stop of the library waits for it.
TEST(RootCertPreloader, LoadOutlivesAnEarlyStop) {
    const test::Override disabled(auf::g_enablePreloadAtStartup, false);
    ASSERT_TRUE(auf::init());
    std::atomic<bool> destroyed = false;
    Gate gate;
    auf::internal::startRootCertPreload(
        std::make_unique<FakeSource>(true, std::vector<std::string>{"one"}, destroyed, &gate));
    ASSERT_TRUE(gate.entered.wait(test::kPatienceUs));
    auf::internal::stopRootCertPreload();
    EXPECT_FALSE(currentRootCertCache());
    EXPECT_FALSE(destroyed);

    gate.opened.raise();
    EXPECT_TRUE(test::eventually([&] { return destroyed.load(); }));
    auf::stop();
}

}  // namespace
