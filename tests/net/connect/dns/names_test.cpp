// Lookups of made-up names, which the test's own hosts file (tests/support/hosts) gives several addresses.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "auf/strand.hpp"
#include "auf/thread_pool.hpp"
#include "qel/abort.hpp"
#include "tests/net/connect/dns/resolver_recorder.hpp"
#include "tests/support/windows_version.hpp"
#include "vtnet/networking.hpp"

namespace {

using auf::IntrusivePtr;
using test::lookUp;
using test::ResolverRecorder;
using test::tagOf;
using testing::ElementsAre;
using vtnet::Address;

// Both functions share one signature so that their pointers can serve as the test parameter. Each
// call here creates a new strand, which runs its tasks one after another.
IntrusivePtr<auf::ThreadPoolTransport> strand() {
    return auf::createStrand(auf::ThreadPoolPriority::kNormal);
}
IntrusivePtr<auf::ThreadPoolTransport> pool() {
    return auf::globalThreadPoolTransport2(auf::ThreadPoolPriority::kNormal);
}

// Each test on a strand and on a pool, whose workers might run two callbacks of one lookup at once.
class Names : public test::NetworkTest,
              public testing::WithParamInterface<IntrusivePtr<auf::ThreadPoolTransport> (*)()> {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        ASSERT_TRUE(Address::local(0));
        // The expected lists contain [::1] and mapped addresses. A system without IPv6 gives other
        // results, as NamesOnIPv4Only shows, so the test stops here instead of failing on each
        // list.
        ASSERT_TRUE(vtnet::isSystemIPv6Capable());
        // The parameter is a function and not a transport because parameters are set up before any
        // SetUp has run; the transport is made only now.
        transport_ = GetParam()();
    }
    void TearDown() override {
        // Released before the base class tears down, the reverse of the order in SetUp.
        transport_.reset();
        NetworkTest::TearDown();
    }

    IntrusivePtr<auf::ThreadPoolTransport> transport_;
};

INSTANTIATE_TEST_SUITE_P(Transport, Names, testing::Values(&strand, &pool),
                         [](const auto& instance) { return instance.param == &strand ? "Strand" : "Pool"; });

TEST_P(Names, SeveralAddressesComeInTheSystemsOrder) {
    // The number after "@" in each event is that of the tag passed with the lookup, so it shows
    // that the delegate got its own tag back.
    EXPECT_THAT(lookUp("several.vantrel.test", 80, transport_),
                ElementsAre("[::1]:80@1", "[::ffff:127.0.0.2]:80@1", "[::ffff:127.0.0.3]:80@1",
                            "[::ffff:127.0.0.4]:80@1", "completed true@1"));
    EXPECT_THAT(lookUp("v6only.vantrel.test", 0, transport_), ElementsAre("[::1]:0@1", "completed true@1"));
}

// Each pull delivers one result, however many the delegate makes at once.
TEST_P(Names, ExtraPullsDeliverEachResultOnce) {
    // The last argument makes the recorder pull three times for each result. The list must equal
    // that of the test above, with nothing repeated or lost and one completion.
    EXPECT_THAT(lookUp("several.vantrel.test", 80, transport_, false, 3),
                ElementsAre("[::1]:80@1", "[::ffff:127.0.0.2]:80@1", "[::ffff:127.0.0.3]:80@1",
                            "[::ffff:127.0.0.4]:80@1", "completed true@1"));
}

TEST_P(Names, CanonicalNameComesWithTheEntryThatCarriesIt) {
    EXPECT_THAT(lookUp("alias.vantrel.test", 443, transport_, true),
                ElementsAre("[::ffff:127.0.0.6]:443 'canonical.vantrel.test'@1", "completed true@1"));
    // The system names the first entry only.
    EXPECT_THAT(
        lookUp("several.vantrel.test", 443, transport_, true),
        ElementsAre("[::1]:443 'several.vantrel.test'@1", "[::ffff:127.0.0.2]:443 ''@1",
                    "[::ffff:127.0.0.3]:443 ''@1", "[::ffff:127.0.0.4]:443 ''@1", "completed true@1"));
}

TEST_P(Names, UnknownNameFails) {
    // The capture has to exist before the lookup starts, or the line would be missed. 11001 is
    // Winsock's WSAHOST_NOT_FOUND.
    const test::LogCapture log("vtnet");
    EXPECT_THAT(lookUp("unknown.vantrel.test", 80, transport_), ElementsAre("completed false@1"));
    // The name itself stays out of the log.
    EXPECT_THAT(log.texts(), test::hasLineWith("getaddrinfo(u..., 80): 11001"));
}

using NamesOnStrand = test::NetworkTest;

TEST_F(NamesOnStrand, NextResultComesOnlyWhenPulled) {
    const IntrusivePtr<auf::ThreadPoolTransport> marker = strand();
    // With 0 the recorder does not pull by itself, so the test decides when the next result may
    // come. Each result posts a marker to the given strand.
    const auto recorder = auf::makeIntrusive<ResolverRecorder>(0, marker);
    const auto operation = vtnet::resolveAddressAsync("several.vantrel.test", 80, marker, recorder, tagOf(3));
    ASSERT_TRUE(operation);
    // The lookup's steps run on a strand over `marker`, which finishes what it has queued before the marker
    // that the result posted: had the operation queued its next result unasked, it would come first.
    ASSERT_TRUE(recorder->await("marker@0"));
    EXPECT_THAT(recorder->events(), ElementsAre("[::1]:80@3", "marker@0"));

    const IntrusivePtr<vtnet::IResolverOperation> first = recorder->takeOperation();
    ASSERT_TRUE(first);
    // One pull allows one result, the second of four.
    first->resolveNextResultAsync();
    ASSERT_TRUE(recorder->await("[::ffff:127.0.0.2]:80@3"));
    // An empty task on the strand returns only after what was queued before it, so the second
    // marker is recorded by then.
    test::runOn(marker, [] {});
    // Two results are still undelivered, so the operation has not ended and the cancel takes
    // effect.
    EXPECT_TRUE(operation->cancel());
    operation->wait();
    EXPECT_THAT(recorder->events(),
                ElementsAre("[::1]:80@3", "marker@0", "[::ffff:127.0.0.2]:80@3", "marker@0"));
    // A pull after the cancel finds the operation ended.
    first->resolveNextResultAsync();
    test::runOn(marker, [] {});
    // Two results and their two markers; the late pull added nothing.
    EXPECT_EQ(recorder->events().size(), 4u);
}

// One address to look up backwards and every event expected for it, in order; a failed lookup
// gives only its completion.
struct ReverseCase {
    const char* address;
    std::vector<std::string> events;
};

TEST_P(Names, ReverseLookupFindsTheFirstNameOrFails) {
    const test::LogCapture log("vtnet");
    for (const ReverseCase& c :
         {ReverseCase{"127.0.0.2", {"name 'several.vantrel.test'@4", "completed true@4"}},
          ReverseCase{"::1", {"name 'localhost'@4", "completed true@4"}},
          ReverseCase{"127.0.0.9", {"completed false@4"}}}) {
        const auto recorder = auf::makeIntrusive<ResolverRecorder>();
        const auto operation =
            vtnet::reverseAddressAsync(Address::fromString(c.address, 0), transport_, recorder, tagOf(4));
        ASSERT_TRUE(operation);
        ASSERT_TRUE(recorder->awaitCompletion());
        // Ends this operation before the next case starts with a new recorder.
        operation->wait();
        EXPECT_THAT(recorder->events(), testing::ElementsAreArray(c.events)) << c.address;
    }
    // With anonymisation on, as it is by default, the address loses its last byte.
    EXPECT_THAT(log.texts(), test::hasLineWith("::ffff:127.0.0.0: error: 11001"));
}

// Runs in a process of its own, and tells on stderr what it saw.
[[noreturn]] void lookUpOnIPv4Only() {
    // The child process runs without the fixture, so it must start the library itself.
    auf::init();
    std::ostringstream seen;
    {
        const test::LogCapture log("vtnet");
        // The transport lives only in this block. It has to be gone before auf::stop() looks for
        // leaked objects, which would otherwise count it.
        const auto transport = strand();
        for (const char* host : {"several.vantrel.test", "v6only.vantrel.test"}) {
            seen << host << ":";
            for (const std::string& event : lookUp(host, 80, transport)) seen << " " << event;
            seen << "; ";
        }
        for (const char* line : {"Skipping v6 result because of incompatible address family",
                                 "Warning: no compatible results were dispatched"}) {
            const std::vector<std::string> texts = log.texts();
            // Each name has one IPv6 entry, so the skip is logged twice. Only v6only.vantrel.test
            // is left without a result, so the warning comes once.
            seen << std::ranges::count_if(
                        texts, [&](const std::string& text) { return text.find(line) != std::string::npos; })
                 << " " << line << "; ";
        }
    }
    {
        // The leak report is logged under "auf" while the library stops, so a second capture has
        // to be in place before stop().
        const test::LogCapture log("auf");
        auf::stop();
        seen << (std::ranges::any_of(log.texts(),
                                     [](const std::string& text) {
                                         return text.find("No objects were leaked") != std::string::npos;
                                     })
                     ? "nothing leaked."
                     : "leaked.");
    }
    // EXPECT_EXIT compares its pattern with what the child wrote to stderr, so everything seen is
    // sent there in one line.
    std::fprintf(stderr, "%s\n", seen.str().c_str());
    qel::exit(0);
}

TEST(NamesOnIPv4Only, IPv6ResultsAreLeftOut) {
    // On Windows googletest runs the test again in a child process up to EXPECT_EXIT, so the
    // pretended version has to be set before that statement. The pattern is a regular expression,
    // hence the escaped brackets. IPv4 results come here in plain form, not mapped.
    const test::PretendWindowsVersion xp(L"winxp64");
    EXPECT_EXIT(lookUpOnIPv4Only(), testing::ExitedWithCode(0),
                "several.vantrel.test: \\[127.0.0.2\\]:80@1 \\[127.0.0.3\\]:80@1 \\[127.0.0.4\\]:80@1 "
                "completed true@1; v6only.vantrel.test: completed false@1; "
                "2 Skipping v6 result because of incompatible address family; "
                "1 Warning: no compatible results were dispatched; nothing leaked.");
}

}  // namespace
