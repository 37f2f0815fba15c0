// Binary logs written by our own appenders and replayed, in file order and newest first.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "auf/log/file.hpp"
#include "auf/thread_pool.hpp"
#include "auf/transport.hpp"
#include "qel/file.hpp"
#include "qel/path.hpp"
#include "qel/rsa.hpp"
#include "tests/auf/log/file/line_fixture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/guarded_buffer.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::LogFactory;
using auf::internal::packLogArgs;
using test::lineAt;
using testing::ElementsAreArray;

// Whole milliseconds, unlike a time with a remainder, survive being stored as steps, so the last
// line's time can be compared exactly.
constexpr std::uint64_t kT0 = 1'700'000'000'123'000;
constexpr unsigned kKey = 0xC0FFEE00;
// Serves as an identity and is never read through. The formatter shows it as 00abcdef.
const void* const kObject = reinterpret_cast<const void*>(0xABCDEF);

// A fresh RSA key pair: the public key as DER, the private key as PEM.
struct KeyPair {
    std::string publicDer;
    std::string privatePem;

    // Both exports are called twice: the first call has no buffer and reports the length, the
    // second fills a string of that size. The result of the first is not checked, since the second
    // would fail without a proper length.
    KeyPair() {
        qel::RSAKeyPair pair;
        EXPECT_TRUE(pair.generateKeys(1024));
        std::size_t length = 0;
        pair.exportPublicKey(qel::KeyFormat::kDer, nullptr, 0, length);
        publicDer.resize(length);
        EXPECT_TRUE(pair.exportPublicKey(qel::KeyFormat::kDer, publicDer.data(), length, length));
        pair.exportPrivateKey(qel::KeyFormat::kPem, nullptr, 0, length);
        privatePem.resize(length);
        EXPECT_TRUE(pair.exportPrivateKey(qel::KeyFormat::kPem, privatePem.data(), length, length));
    }
};

// In compression 0 means deflate; in the other two it means that the layer is off.
struct Layers {
    const char* name;
    int compression;
    int encoding;
    int encryption;
};

constexpr Layers kLayers[] = {
    {"plain", auf::kLogCompressionNone, 0, 0},
    {"deflated", 0, 0, 0},
    {"base64", auf::kLogCompressionNone, auf::kLogEncodingBase64, 0},
    {"deflated base64", 0, auf::kLogEncodingBase64, 0},
    {"encrypted", auf::kLogCompressionNone, 0, auf::kLogEncryptionAes},
    {"all", 0, auf::kLogEncodingBase64, auf::kLogEncryptionAes},
};

class Replay : public test::RuntimeTest {
protected:
    // The factory is a detached one, so the replayed lines reach the recorder and not the
    // appenders of the process. The pool's id and description come from this run, because the
    // expected text of the second line contains them.
    void SetUp() override {
        RuntimeTest::SetUp();
        target_ = LogFactory::createDetachedInstance();
        target_->addFilter(auf::createObjectNameFilter(), auf::kLogInstallLockFree);
        target_->addAppender(recorder_, auf::kLogInstallLockFree);
        test::runOn(auf::globalThreadPoolTransport(auf::ThreadPoolPriority::kHigh),
                    [&] { poolId_ = auf::LogLineMetaData(component_, nullptr, 20, 0, 0).threadPoolId; });
        auf::threadPoolShortStringDescFromId(poolId_, poolDescription_);
    }
    // The factory has to go while the runtime it was created in is still up.
    void TearDown() override {
        LogFactory::destroyDetachedInstance(target_);
        RuntimeTest::TearDown();
    }

    // Four lines: the second 5 ms after the first and on a pool, the third much later and about a named
    // object.
    template <typename Appender>
    void writeLines(Appender& appender) {
        test::NamingContext context;
        context.name(kObject, "widget");
        // The steps are 5, 295 and 1 ms. The middle one is too long for a one-byte step, so both
        // ways of storing a time are read back.
        const std::uint64_t times[] = {kT0, kT0 + 5'000, kT0 + 300'000, kT0 + 301'000};
        for (int i = 0; i < 4; ++i) {
            auf::LogLineMetaData line =
                lineAt(component_, times[i], auf::LL_Warning, i == 2 ? kObject : nullptr);
            if (i == 1) line.threadPoolId = poolId_;
            // The key rises with the line, giving c0ffee00 to c0ffee03. The replay has no formats
            // for them, so the expected texts show key and arguments.
            appender.ILogAppender_log(line, kKey + static_cast<unsigned>(i), "line %d %s",
                                      packLogArgs(i, "x").args(), context);
        }
        // This clearing lies after the line that needs the name. A newest-first replay goes the
        // other way through the log and must still show widget.
        appender.ILogAppender_clearObjectName(kObject);
        appender.ILogAppender_close();
    }

    std::vector<std::string> expected(bool newestFirst) const {
        // 4660 is 0x1234, the thread id that lineAt sets.
        std::vector<std::string> texts = {
            "T#4660 c0ffee00: 0 x", "T#4660 P." + std::string(poolDescription_.get()) + " c0ffee01: 1 x",
            "T#4660 widget@00abcdef: c0ffee02: 2 x", "T#4660 c0ffee03: 3 x"};
        if (newestFirst) std::ranges::reverse(texts);
        return texts;
    }

    // Other programs may keep files in this folder too, so the test compares the list before and
    // after instead of expecting it to be empty.
    static std::vector<std::filesystem::path> temporaryFiles() {
        qel::Path folder;
        EXPECT_EQ(qel::pathInitFromLocation(folder, qel::PL_TEMP_DIR), qel::FE_NONE);
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder.wideValue())) {
            if (entry.path().extension() == ".tmp") found.push_back(entry.path());
        }
        return found;
    }

    auf::LogComponent* const component_ = auf::createLogComponent("replay.test", "Lines of the replay test");
    LogFactory* target_ = nullptr;
    const auf::IntrusivePtr<test::RecordingAppender> recorder_ = auf::makeIntrusive<test::RecordingAppender>(
        0, auf::kLogNothing, auf::kLogFormatThread | auf::kLogFormatObject);
    unsigned poolId_ = auf::kNoThreadPoolId;
    auf::SharedArray<char> poolDescription_;
};

// Runs 6 sets of layers in 2 orders, 12 logs in all, each written to memory and replayed from
// there.
TEST_F(Replay, GivesBackWhatWasWrittenThroughEveryLayerInEitherOrder) {
    const KeyPair keys;
    // One set of options serves all rounds; the private key is simply not needed for logs that are
    // not encrypted.
    auto replayOptions = auf::ReplayLogOptions::create();
    replayOptions->setDecryptionKey(0, keys.privatePem.data(), static_cast<unsigned>(keys.privatePem.size()));
    for (const Layers& layers : kLayers) {
        for (const bool newestFirst : {false, true}) {
            auto options = auf::LogBufferOptions::create();
            options->setCompression(layers.compression);
            options->setEncoding(layers.encoding);
            options->setEncryption(layers.encryption);
            options->setEncryptionKey(1, keys.publicDer.data(), static_cast<unsigned>(keys.publicDer.size()));
            options->setReverseOrder(newestFirst);
            std::vector<char> memory(1 << 16);
            unsigned written = 0;
            writeLines(*auf::createBinaryBufferAppender(memory.data(), static_cast<unsigned>(memory.size()),
                                                        &written, options));
            // A copy of exactly the written bytes, without the unused rest of memory behind them,
            // so that a reader that goes too far leaves its buffer.
            const test::GuardedBuffer<char> stream(std::string_view(memory.data(), written));

            // The recorder keeps the lines of earlier rounds, so a round's own four start at this
            // index.
            const std::size_t before = recorder_->lines().size();
            EXPECT_EQ(target_->replayLogBuffer(stream.data(), written, replayOptions), qel::FE_NONE)
                << layers.name << newestFirst;
            const auto lines = recorder_->lines();
            ASSERT_EQ(lines.size(), before + 4) << layers.name << newestFirst;
            std::vector<std::string> texts;
            for (std::size_t i = before; i < lines.size(); ++i) texts.push_back(lines[i].text);
            EXPECT_THAT(texts, ElementsAreArray(expected(newestFirst))) << layers.name << newestFirst;
            // The latest line comes first in a newest-first replay and fourth otherwise. Its time
            // must be right in both, although in the log it is a step from the line before it.
            const std::uint64_t last =
                qel::usFromLocalTime(lines[newestFirst ? before : before + 3].metadata.timestamp);
            EXPECT_EQ(last, kT0 + 301'000) << layers.name << newestFirst;
        }
    }
}

TEST_F(Replay, ReplaysAFileNewestFirstAndLeavesNoTemporaryFile) {
    auto options = auf::LogFileOptions::create();
    options->setReverseOrder(true);
    options->setCompression(auf::kLogCompressionNone);  // so that a cut falls inside a record
    qel::Path path;
    ASSERT_TRUE(qel::pathFromFilename(path, "newest_first.blog"));
    writeLines(*auf::createBinaryFileLogAppender(path, options));
    // Taken after writing and before the first replay, so that any difference comes from
    // replaying.
    const auto temporaryBefore = temporaryFiles();

    // Two replays of one file at the same moment must not get in each other's way, neither over
    // the file nor over temporary ones. Each gives 4 lines, which makes the 8 below.
    test::onThreads(2, [&](int) { EXPECT_EQ(target_->replayLogFile(path, nullptr), qel::FE_NONE); });
    EXPECT_EQ(recorder_->lines().size(), 8U);
    EXPECT_EQ(temporaryFiles(), temporaryBefore);

    // A log that breaks off fails in the first pass, and leaves nothing behind either.
    const std::string whole = test::readFile("newest_first.blog");
    // Without its last three bytes the log ends inside a record, as the data is not compressed.
    test::writeFile("cut.blog", whole.substr(0, whole.size() - 3));
    qel::Path cut;
    ASSERT_TRUE(qel::pathFromFilename(cut, "cut.blog"));
    EXPECT_EQ(target_->replayLogFile(cut, nullptr), qel::FE_OTHER);
    EXPECT_EQ(temporaryFiles(), temporaryBefore);
}

}  // namespace
