/*
 * Runs short lock scripts against the lock orderer and checks which inversions it logs. The
 * scripts run one after another on threads of their own, so opposite orders are met without a real
 * deadlock, and the orderer has to remember an order after the thread that made it has ended. The
 * fixture creates the mutexes on demand and reads the reports back from a log capture. The last
 * test covers the switches and the orderer's dependence on the deadlock monitor.
 */
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "auf/event.hpp"
#include "auf/lockfree/user_counted_ptr.hpp"
#include "auf/mutex.hpp"
#include "auf/mutex_diagnostics.hpp"
#include "qel/config.hpp"
#include "tests/platform/files/folders.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::hasLineWith;
using testing::HasSubstr;

constexpr const char* kInversion = "Lock order inversion involving ";

// As the log renders "%p".
std::string pointerText(const void* pointer) {
    // Two hex digits for each byte and the terminator. With 8-byte pointers, 0x1f becomes fourteen
    // zeros followed by "1f".
    char text[2 * sizeof(void*) + 1];
    std::snprintf(text, sizeof text, "%0*llx", static_cast<int>(2 * sizeof(void*)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
    return text;
}

// The inversions that were reported between the tests' own mutexes.
std::vector<std::string> inversionsIn(const test::LogCapture& log) {
    std::vector<std::string> found;
    for (const std::string& line : log.texts()) {
        // Mutexes of the library itself may be logged too; the "orderer." prefix keeps such lines
        // out of the exact comparisons.
        if (line.starts_with(kInversion) && line.find("orderer.") != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// The library runs with the orderer, and its lines are recorded.
class Orderer : public test::RuntimeTest {
protected:
    // Mutexes named "orderer.X", made on first mention.
    auf::CheckedMutex& mutex(char name) {
        std::unique_ptr<auf::CheckedMutex>& mutex = mutexes_[name];
        if (!mutex) {
            // The mutex is given a bare pointer to its name. Each string has its own allocation,
            // so the pointer stays valid when the vector grows, and names are kept even after "x"
            // has destroyed their mutex.
            names_.push_back(std::make_unique<std::string>(std::string("orderer.") + name));
            mutex = std::make_unique<auf::CheckedMutex>(names_.back()->c_str(), name == 'r');
        }
        return *mutex;
    }

    // Runs each script on a thread of its own, one after another. "+a" locks orderer.a, "-a" unlocks it and
    // "~a" takes it with a try that must succeed and "xa" destroys it; 'r' is recursive.
    void runInTurn(std::initializer_list<const char*> scripts) {
        for (const char* script : scripts) {
            // The thread has finished before the next script starts, so no script ever waits for a
            // lock of another.
            test::onThreads(1, [&](int) {
                std::istringstream steps(script);
                for (std::string step; steps >> step;) {
                    if (step[0] == 'x') {
                        mutexes_.erase(step[1]);
                        // Going on to the lookup below would create the mutex anew.
                        continue;
                    }
                    auf::CheckedMutex& target = mutex(step[1]);
                    if (step[0] == '+') target.lock();
                    if (step[0] == '~') {
                        EXPECT_TRUE(target.tryLock());
                    }
                    if (step[0] == '-') target.unlock();
                }
            });
        }
    }

    std::vector<std::string> inversions() const { return inversionsIn(log_); }

    const test::Override<bool> monitor_{auf::g_configMutexDeadlockMonitorEnabled, true};
    const test::Override<bool> orderer_{auf::g_configMutexOrdererEnabled, true};
    const test::LogCapture log_{"auf"};
    // Declared before the mutexes and therefore destroyed after them, while they may still use
    // their names.
    std::vector<std::unique_ptr<std::string>> names_;
    std::map<char, std::unique_ptr<auf::CheckedMutex>> mutexes_;
};

TEST_F(Orderer, ReportsTwoThreadsThatTookTwoMutexesInOppositeOrders) {
    // The first script sets a before b; the second takes a while it holds b, which contradicts
    // that.
    runInTurn({"+a +b -b -a", "+b +a -a -b"});

    EXPECT_THAT(inversions(),
                testing::ElementsAre("Lock order inversion involving orderer.a, orderer.b detected."));
    const std::vector<std::string> lines = log_.texts();
    EXPECT_THAT(lines, hasLineWith("Lock stack of orderer.a on thread "));
    EXPECT_THAT(lines, hasLineWith("Lock stack of orderer.b on thread "));
    // The mutex exists by now, so this lookup yields the very one that the log line names.
    EXPECT_THAT(lines, hasLineWith("  " + pointerText(mutex('b').getMutexCoreImp()) + "/orderer.b"));
    EXPECT_THAT(lines, hasLineWith("Stacktrace of orderer.b:"));
    EXPECT_THAT(lines, hasLineWith("Stacktrace of inversion discovery:"));
}

struct Case {
    const char* what;
    std::initializer_list<const char*> scripts;
    const char* inversion;  // null for none
};

TEST_F(Orderer, ReportsAnOrderOnlyWhereNoCommonLockSerialisesIt) {
    // In the chain, a before b, b before c and c before a close a ring, though no two scripts
    // share a pair. Under the common lock g the opposite orders can never meet. With "+a +b -a +c"
    // only b is still held when c is taken: that leaves b before c, which "+c +b" contradicts, but
    // nothing between a and c, so "+c +a" is fine. In the last case the order of b and c must
    // outlive the destruction of a.
    const Case cases[] = {
        {"the same order", {"+a +b -b -a", "+a +b -b -a"}, nullptr},
        {"a chain over three threads",
         {"+a +b -b -a", "+b +c -c -b", "+c +a -a -c"},
         "orderer.a, orderer.c, orderer.b"},
        {"orders under a common lock", {"+g +a +b -b -a -g", "+g +b +a -a -b -g"}, nullptr},
        {"a successful try", {"+a ~b -b -a", "+b +a -a -b"}, "orderer.a, orderer.b"},
        {"a recursive lock twice", {"+r +r -r -r", "+r +r -r -r"}, nullptr},
        {"a recursive lock before another", {"+r +r +b -b -r -r", "+b +r -r -b"}, "orderer.r, orderer.b"},
        {"against a path copied by an early release",
         {"+a +b -a +c -c -b", "+c +b -b -c"},
         "orderer.b, orderer.c"},
        {"against a path that no longer holds", {"+a +b -a +c -c -b", "+c +a -a -c"}, nullptr},
        {"against a copied path whose original is gone",
         {"+a +b +c -c -a -b xa", "+c +b -b -c"},
         "orderer.b, orderer.c"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        // A capture for each case keeps the reports of earlier cases out of the comparison.
        const test::LogCapture log("auf");
        runInTurn(each.scripts);
        const std::vector<std::string> found = inversionsIn(log);
        if (each.inversion) {
            EXPECT_THAT(found, testing::ElementsAre(std::string(kInversion) + each.inversion + " detected."));
        } else {
            EXPECT_THAT(found, testing::IsEmpty());
        }
        // The cases reuse the same letters, so an order left from one could produce a report in
        // another.
        mutexes_.clear();  // and with them every path that named them
    }
}

TEST_F(Orderer, AFailedTryIsNoOrder) {
    auf::Event held;
    auf::Event tried;
    // The map behind mutex() has no lock of its own. The event makes sure that b has been entered
    // before the other thread looks anything up.
    std::jthread holder([&] {
        const std::lock_guard lock(mutex('b'));
        held.post();
        tried.wait();
    });
    held.wait();
    test::onThreads(1, [&](int) {
        const std::lock_guard lock(mutex('a'));
        EXPECT_FALSE(mutex('b').tryLock());
    });
    // Posted only after the try has failed, and before the join, since the holder waits for it.
    tried.post();
    holder.join();
    // Had the failed try counted as a before b, this opposite order would be reported.
    runInTurn({"+b +a -a -b"});
    EXPECT_THAT(inversions(), testing::IsEmpty());
}

TEST_F(Orderer, ForgetsAMutexThatIsDestroyedWhileHeld) {
    runInTurn({"+a +b -b -a"});
    auto doomed = std::make_unique<auf::CheckedMutex>("orderer.doomed");
    // Built now, because the address can't be asked for once the mutex is destroyed.
    const std::string expected = "Mutex orderer.doomed/" + pointerText(doomed->getMutexCoreImp()) +
                                 " was deallocated while being held";
    test::onThreads(1, [&](int) {
        const std::lock_guard outer(mutex('b'));
        doomed->lock();
        // Destroying the held mutex must take just this one off the thread's held locks. If b were
        // lost with it, taking a next would not be seen as b before a, against the first script's
        // order.
        doomed.reset();
        EXPECT_THAT(inversions(), testing::IsEmpty());
        const std::lock_guard inner(mutex('a'));  // while b is still held
    });
    EXPECT_THAT(log_.texts(), hasLineWith(expected));
    EXPECT_THAT(inversions(), testing::ElementsAre(HasSubstr("orderer.a, orderer.b")));
}

TEST_F(Orderer, EndsTheProcessOnAPotentialInversionWhenAskedTo) {
    // The switch is turned on while the library runs. The first script passes, and the second
    // completes the inversion that ends the process.
    EXPECT_FATAL(
        {
            auf::g_configMutexOrdererAbortOnPotential = true;
            runInTurn({"+a +b -b -a", "+b +a -a -b"});
        },
        0, "Lock order inversion involving orderer.a, orderer.b detected.");
}

TEST(OrdererSetup, RunsOnlyWithTheDeadlockMonitorAndTakesItsSwitchesFromTheStore) {
    const test::Override monitor(auf::g_configMutexDeadlockMonitorEnabled, false);
    const test::Override enabled(auf::g_configMutexOrdererEnabled, false);
    const test::Override aborts(auf::g_configMutexOrdererAbortOnPotential, false);
    // This run is only there to write the store, which the next init reads.
    ASSERT_TRUE(auf::init());
    qel::configSetString("g_configMutexOrdererEnabled", "1");
    qel::configSetString("g_configMutexOrdererAbortOnPotential", "0");
    auf::stop();

    {
        const test::LogCapture log("auf");
        ASSERT_TRUE(auf::init());
        EXPECT_TRUE(auf::g_configMutexOrdererEnabled);
        auf::logInfo();
        // Although the info line says enabled, the orderer doesn't become active, because the
        // monitor is still off in this run.
        auf::stop();
        EXPECT_THAT(log.texts(),
                    testing::IsSupersetOf({"Setup: set auf::g_configMutexOrdererEnabled = true",
                                           "Setup: set auf::g_configMutexOrdererAbortOnPotential = false",
                                           "MutexOrderer v2 enabled: 1; aborts: 0"}));
        EXPECT_THAT(log.texts(), testing::Not(test::hasLineWith("MutexOrderer active")))
            << "The deadlock monitor is not enabled";
    }
    // The orderer's own switch is unchanged from the run before; turning on the monitor is what
    // makes it active.
    auf::g_configMutexDeadlockMonitorEnabled = true;
    const test::LogCapture log("auf");
    ASSERT_TRUE(auf::init());
    auf::stop();
    EXPECT_THAT(log.texts(), test::hasLineWith("MutexOrderer active"));
    // Otherwise later tests would start with these switches.
    std::filesystem::remove(test::configFile());
}

}  // namespace
