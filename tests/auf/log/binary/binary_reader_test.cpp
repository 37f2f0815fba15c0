// Binary logs read back: streams put together here byte by byte, with Python's zlib and the openssl command
// for the compressed and encrypted layers, so that no mistake of our own writer can hide one of the reader.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "auf/event.hpp"
#include "auf/log/appender.hpp"
#include "auf/log/factory.hpp"
#include "auf/log/text.hpp"
#include "auf/utf8.hpp"
#include "qel/clock.hpp"
#include "qel/path.hpp"
#include "tests/auf/log/file/line_fixture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/guarded_buffer.hpp"
#include "tests/support/python_peer.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::LogFactory;
using auf::LogLineMetaData;
using test::Bytes;
using test::hasLineWith;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr std::uint64_t kTimeUs = 1'700'000'000'123'000;  // some time in 2023
constexpr unsigned kKey = 0xC0FFEE01;

// ---- Streams, byte by byte ----

// "ULOG", '2', and the flag word with bit 16 and bit 5 of each byte.
Bytes header(std::uint32_t flags = 0, char version = '2') {
    return Bytes{}.raw("ULOG").u8(static_cast<unsigned char>(version)).u32(0x20212020 | flags);
}

Bytes& component(Bytes& out, unsigned id, const std::string& name, const std::string& instance = "") {
    return out.u8(2).u16(id).text(name).text(instance).text("what it logs").u8(1);
}

// A line with an absolute time, a context, a format and no arguments after `args` (whose count byte is
// included there).
Bytes& line(Bytes& out, std::uint64_t timeUs, unsigned component, const std::string& format,
            const Bytes& args = Bytes{}.u8(0), unsigned thread = 7, unsigned pool = 0) {
    return out.u8(0x80 | 0x02 | 0x08)
        .u64(timeUs)
        .u32(thread)
        .u8(pool)
        .u16(0)
        .u16(component)
        .u8(auf::LL_Warning)
        .u32(kKey)
        .text(format)
        .raw(args.str());
}

Bytes lineAlone(unsigned component, const Bytes& args, unsigned pool = 0) {
    Bytes out;
    return line(out, kTimeUs, component, "alone", args, 7, pool);
}

// A stream with one component and three lines, and where the records end.
struct ThreeLines {
    Bytes stream = header();
    std::vector<std::size_t> recordEnds{stream.str().size()};
    std::vector<std::size_t> lineEnds;

    ThreeLines() {
        component(stream, 1, "replayed");
        recordEnds.push_back(stream.str().size());
        for (int i = 0; i < 3; ++i) {
            line(stream, kTimeUs + static_cast<std::uint64_t>(i) * 1000, 1, "line %d",
                 Bytes{}.u8(1).u8(0x80).u16(static_cast<unsigned>(i)));
            lineEnds.push_back(stream.str().size());
            recordEnds.push_back(stream.str().size());
        }
        stream.u8(7);
        recordEnds.push_back(stream.str().size());
    }
};

// ---- What arrives ----

// The arguments of a line as "type:value" words.
class ArgsText final : public auf::ILogArgsVisitor {
public:
    std::string text;

    unsigned visit(unsigned position, const void* value) override {
        return add(position, "p", hex(reinterpret_cast<std::uintptr_t>(value)));
    }
    unsigned visit(unsigned position, const wchar_t* value) override {
        std::string utf8(std::wcslen(value) * 3 + 1, '\0');
        utf8.resize(auf::encodeUtf8(utf8.data(), utf8.size(), value, std::wcslen(value)));
        return add(position, "w", utf8);
    }
    unsigned visit(unsigned position, const char* value) override { return add(position, "s", value); }
    unsigned visit(unsigned position, long double value) override {
        return add(position, "ld", std::to_string(static_cast<double>(value)));
    }
    unsigned visit(unsigned position, double value) override {
        return add(position, "d", std::to_string(value));
    }
    unsigned visit(unsigned position, unsigned long long value) override {
        return add(position, "ull", std::to_string(value));
    }
    unsigned visit(unsigned position, long long value) override {
        return add(position, "ll", std::to_string(value));
    }
    unsigned visit(unsigned position, unsigned long value) override {
        return add(position, "ul", std::to_string(value));
    }
    unsigned visit(unsigned position, long value) override {
        return add(position, "l", std::to_string(value));
    }
    unsigned visit(unsigned position, unsigned value) override {
        return add(position, "u", std::to_string(value));
    }
    unsigned visit(unsigned position, int value) override {
        return add(position, "i", std::to_string(value));
    }

private:
    static std::string hex(std::uintptr_t value) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(value));
        return digits;
    }
    unsigned add(unsigned position, const char* type, const std::string& value) {
        text += (text.empty() ? "" : " ") + std::string(type) + ":" + value;
        return position + 1;
    }
};

// Keeps each line with its text (thread, object and message) and its arguments.
class Recorder final : public test::RecordingAppender {
public:
    struct Extra {
        std::string format;
        std::string args;
    };

    Recorder() : RecordingAppender(0, auf::kLogNothing, auf::kLogFormatThread | auf::kLogFormatObject) {}

    void ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& context) override {
        ArgsText text;
        args.visit(text, 0);
        {
            const std::lock_guard lock(mutex_);
            extras_.push_back({format ? format : "<none>", text.text});
        }
        RecordingAppender::ILogAppender_log(line, key, format, args, context);
    }

    std::vector<Extra> extras() const {
        const std::lock_guard lock(mutex_);
        return extras_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Extra> extras_;
};

// Replays into a detached factory, whose lock-free appender has every line before the replay returns.
class BinaryReader : public test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        factory_ = LogFactory::createDetachedInstance();
        factory_->addFilter(auf::createObjectNameFilter(), auf::kLogInstallLockFree);
        factory_->addAppender(recorder_, auf::kLogInstallLockFree);
    }
    void TearDown() override {
        LogFactory::destroyDetachedInstance(factory_);
        RuntimeTest::TearDown();
    }

    qel::FileError replay(std::string_view bytes,
                          const auf::IntrusivePtr<auf::ReplayLogOptions>& options = nullptr) {
        if (bytes.empty()) return factory_->replayLogBuffer("", 0, options);
        const test::GuardedBuffer<char> buffer(bytes);
        return factory_->replayLogBuffer(buffer.data(), static_cast<unsigned>(buffer.size()), options);
    }

    std::vector<std::string> texts() const { return recorder_->texts(); }
    std::vector<test::RecordingAppender::Line> lines() const { return recorder_->lines(); }
    std::vector<Recorder::Extra> extras() const { return recorder_->extras(); }

    LogFactory* factory_ = nullptr;
    const auf::IntrusivePtr<Recorder> recorder_ = auf::makeIntrusive<Recorder>();
};

// ---- Records ----

TEST_F(BinaryReader, GivesEachLineWithWhatItWasLoggedWith) {
    Bytes stream = header();
    component(stream, 1, "replayed.part", "second");
    stream.u8(3).u8(1).text("recorded-pool");
    stream.u8(5).u64(0x1234'5678).text("widget");
    // Thread 7 on pool 1, strand 0, an object, a source line and a format.
    stream.u8(0x80 | 0x02 | 0x04 | 0x08 | 0x10)
        .u64(kTimeUs)
        .u32(7)
        .u8(1)
        .u16(0)
        .u16(1)
        .u64(0x1234'5678)
        .u8(auf::LL_Error)
        .u16(321)
        .u32(kKey)
        .text("first %s")
        .u8(1)
        .u8(0x08)
        .text("one");
    // Losses before it, 3 ms later, the same context, no format.
    stream.u8(4).u8(0x80 | 0x01).u8(3).u16(1).u8(auf::LL_Debug1).u32(kKey + 1).u8(0);
    // 2 ms earlier than that, on strand 9 of no pool.
    stream.u8(0x80 | 0x01 | 0x02 | 0x08)
        .u8(0xFE)
        .u32(8)
        .u8(0)
        .u16(9)
        .u16(1)
        .u8(auf::LL_Warning)
        .u32(kKey + 2);
    stream.text("third").u8(0);
    stream.u8(6).u64(0x1234'5678).u8(7);

    ASSERT_EQ(replay(stream.str()), qel::FE_NONE);

    const auto got = lines();
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[0].text, "T#7 P.recorded-pool widget@12345678: first one");
    EXPECT_EQ(got[1].text, "T#7 P.recorded-pool c0ffee02:  (*)");
    EXPECT_EQ(got[2].text, "T#8 third");
    const std::uint64_t times[] = {kTimeUs, kTimeUs + 3000, kTimeUs + 1000};
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(qel::usFromLocalTime(got[i].metadata.timestamp), times[i]) << i;
        EXPECT_EQ(got[i].key, kKey + i);
        EXPECT_STREQ(got[i].metadata.component->name(), "replayed.part");
        EXPECT_STREQ(got[i].metadata.component->instanceName(), "second");
        EXPECT_STREQ(got[i].metadata.component->description(), "what it logs");
        EXPECT_TRUE(got[i].metadata.component->isSafe());
    }
    EXPECT_EQ(got[0].metadata.object, reinterpret_cast<const void*>(0x1234'5678));
    EXPECT_EQ(got[0].metadata.level, auf::LL_Error);
    EXPECT_EQ(got[0].metadata.line, 321);
    EXPECT_EQ(got[0].metadata.flags, 0);
    EXPECT_EQ(got[1].metadata.flags, LogLineMetaData::kLinesWereLost);
    EXPECT_EQ(got[1].metadata.object, nullptr);
    EXPECT_EQ(got[1].metadata.line, 0);
    EXPECT_EQ(got[2].metadata.flags, 0);
    EXPECT_EQ(got[2].metadata.threadPoolId, auf::kNoThreadPoolId);
    EXPECT_EQ(got[2].metadata.strandId, 9U);
    EXPECT_EQ(extras()[1].format, "<none>");  // to be found by its key
}

struct ArgumentCase {
    const char* name;
    Bytes argument;  // the type byte and the value
    std::string expected;
};

TEST_F(BinaryReader, ReadsEveryArgumentType) {
    const std::string longText(8191, 'x');
    const ArgumentCase cases[] = {
        {"int", Bytes{}.u8(0x00).u32(0xFFFE7960), "i:-100000"},
        {"short int", Bytes{}.u8(0x80).u16(0xFFFB), "i:-5"},
        {"unsigned", Bytes{}.u8(0x01).u32(0x12345678), "u:305419896"},
        {"short unsigned", Bytes{}.u8(0x81).u16(0xFFFF), "u:65535"},
        {"long", Bytes{}.u8(0x02).u64(0xFFFFFFFF'FFFE7960), "l:-100000"},
        {"short long", Bytes{}.u8(0x82).u16(0x8000), "l:-32768"},
        {"unsigned long", Bytes{}.u8(0x03).u64(0x89ABCDEF), "ul:2309737967"},
        {"short unsigned long", Bytes{}.u8(0x83).u16(0x1234), "ul:4660"},
        {"int64", Bytes{}.u8(0x04).u64(0xFFFFFFFE'00000000), "ll:-8589934592"},
        {"short int64", Bytes{}.u8(0x84).u16(0xFFFF), "ll:-1"},
        {"uint64", Bytes{}.u8(0x05).u64(0xFFFFFFFF'FFFFFFFF), "ull:18446744073709551615"},
        {"short uint64", Bytes{}.u8(0x85).u16(0xFFFF), "ull:65535"},
        {"double", Bytes{}.u8(0x06).u32(0x00000000).u32(0x0000F83F), "d:1.500000"},
        {"long double", Bytes{}.u8(0x07).u32(0x00000000).u32(0x000002C0), "ld:-2.250000"},
        {"string", Bytes{}.u8(0x08).text("abc"), "s:abc"},
        {"wide string", Bytes{}.u8(0x09).text("\xC3\xA9t\xC3\xA9"), "w:\xC3\xA9t\xC3\xA9"},
        {"longest wide string", Bytes{}.u8(0x09).text(longText), "w:" + longText},
        {"too long wide string", Bytes{}.u8(0x09).text(longText + "x"), "w:<wide string argument too long>"},
        {"pointer", Bytes{}.u8(0x8A).u32(0x89ABCDEF), "p:89abcdef"},
        {"8-byte pointer", Bytes{}.u8(0x0A).u64(0x12345678), "p:12345678"},
    };
    for (const ArgumentCase& argument : cases) {
        Bytes stream = header();
        component(stream, 1, "replayed");
        line(stream, kTimeUs, 1, "", Bytes{}.u8(2).raw(argument.argument.str()).u8(0x80).u16(1));
        ASSERT_EQ(replay(stream.str()), qel::FE_NONE) << argument.name;
        EXPECT_EQ(extras().back().args, argument.expected + " i:1") << argument.name;
    }
}

TEST_F(BinaryReader, TakesSixtyFourArgumentsAndRefusesMore) {
    for (const unsigned count : {64U, 65U}) {
        Bytes arguments = Bytes{}.u8(count);
        for (unsigned i = 0; i < count; ++i) arguments.u8(0x04).u64(i);  // the widest values
        Bytes stream = header();
        component(stream, 1, "replayed");
        line(stream, kTimeUs, 1, "many", arguments);
        const test::LogCapture capture("auf");
        EXPECT_EQ(replay(stream.str()), count == 64 ? qel::FE_NONE : qel::FE_OTHER);
        if (count == 64) {
            EXPECT_THAT(extras().back().args, HasSubstr("ll:0 ll:1 "));
            EXPECT_THAT(extras().back().args, testing::EndsWith(" ll:63"));
        } else {
            EXPECT_THAT(capture.texts(), hasLineWith("Too many arguments in binary log: 65"));
        }
    }
    EXPECT_EQ(lines().size(), 1U);
}

// ---- Headers and versions ----

TEST_F(BinaryReader, ReadsTheFirstVersion) {
    Bytes stream = Bytes{}.raw("ULOG1");
    stream.u8(0x12).u8(2).u16(4).text("old").text("from before").u8(0);
    stream.u8(0x12).u8(3).u32(0x51).text("old-pool");
    stream.u8(0x12).u8(9);  // nothing that is replayed
    stream.u8(0x12).u8(0x80 | 0x02).u64(kTimeUs).u32(5).u32(0x51).u32(0).u16(4).u8(auf::LL_Warning).u16(12);
    stream.u32(kKey).u8(1).u8(0x08).text("first");
    // 250 microseconds later.
    stream.u8(0x12).u8(0x80 | 0x01).u16(250).u16(4).u8(auf::LL_Warning).u16(13).u32(kKey).u8(0);

    ASSERT_EQ(replay(stream.str()), qel::FE_NONE);
    const auto got = lines();
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].text, "T#5 P.old-pool c0ffee01: first");
    EXPECT_EQ(got[1].text, "T#5 P.old-pool c0ffee01: ");
    EXPECT_EQ(qel::usFromLocalTime(got[1].metadata.timestamp), kTimeUs + 250);
    EXPECT_EQ(got[1].metadata.line, 13);
    EXPECT_EQ(got[0].metadata.component->level(), 0);
}

TEST_F(BinaryReader, AcceptsSyncBytesEscapedFlagsAndLaterVersions) {
    Bytes synced = header(0x100);
    synced.u8(0x12);
    component(synced, 1, "replayed");
    synced.u8(0x12);
    line(synced, kTimeUs, 1, "synced");

    Bytes escaped = Bytes{}.raw("ULOG2\\").u32(0x20212020);
    component(escaped, 1, "replayed");
    line(escaped, kTimeUs, 1, "escaped");

    Bytes later = header(0, '3');
    component(later, 1, "replayed");
    line(later, kTimeUs, 1, "later");

    const test::LogCapture capture("auf");
    for (const Bytes* stream : {&synced, &escaped, &later}) EXPECT_EQ(replay(stream->str()), qel::FE_NONE);
    EXPECT_THAT(texts(), ElementsAre("T#7 synced", "T#7 escaped", "T#7 later"));
    EXPECT_THAT(
        capture.texts(),
        hasLineWith("Log file version is newer than known version for decoder. Decoding might fail."));
}

TEST_F(BinaryReader, RefusesABadSignature) {
    using namespace std::string_view_literals;
    for (const std::string_view stream :
         {""sv, "ULO"sv, "UL0G2\x20\x21\x20\x20"sv, "XLOG1"sv, "ULOG2\x20\x21\x20\x01"sv,
          std::string_view("ULOG2\x20\x21\x20", 8)}) {
        const test::LogCapture capture("auf");
        EXPECT_EQ(replay(stream), qel::FE_OTHER) << stream;
        EXPECT_THAT(capture.texts(), hasLineWith("Bad file signature")) << stream;
        EXPECT_THAT(capture.texts(), hasLineWith("Failed to parse log file")) << stream;
    }
}

// ---- Broken streams ----

struct BrokenCase {
    Bytes record;  // after one good line
    const char* message;
    std::uint32_t flags = 0;
};

TEST_F(BinaryReader, FailsAtABrokenRecordAfterTheLinesBeforeIt) {
    const BrokenCase cases[] = {
        {lineAlone(2, Bytes{}.u8(0)), "Bad log component id encountered"},
        {lineAlone(1, Bytes{}.u8(0), 3), "Bad thread pool id encountered"},
        {lineAlone(1, Bytes{}.u8(1).u8(0x0B).u32(0)), "Unknown type in binary log: 11"},
        {Bytes{}.u8(9), "Bad message id encountered: 9"},
        {lineAlone(1, Bytes{}.u8(1).u8(0x08).raw("abc")), "No string terminator found"},
        {lineAlone(1, Bytes{}.u8(1).u8(0x08).raw(std::string(5 << 20, 'x'))),
         "Record too long in binary log"},
        {Bytes{}.u8(5).u32(1), "Unexpected end of file in binary log"},
        {Bytes{}.u8(0x13).u8(7), "Bad marker byte encountered", 0x100},
    };
    for (const BrokenCase& broken : cases) {
        Bytes stream = header(broken.flags);
        const auto synced = [&](Bytes& out) -> Bytes& { return broken.flags != 0 ? out.u8(0x12) : out; };
        component(synced(stream), 1, "replayed");
        line(synced(stream), kTimeUs, 1, "good");
        stream.raw(broken.record.str());
        const std::size_t before = lines().size();
        const test::LogCapture capture("auf");
        EXPECT_EQ(replay(stream.str()), qel::FE_OTHER) << broken.message;
        EXPECT_EQ(lines().size(), before + 1) << broken.message;
        EXPECT_THAT(capture.texts(), hasLineWith(broken.message));
        EXPECT_THAT(capture.texts(), hasLineWith("Failed to parse log file"));
    }
}

// Whatever the cut, the complete lines before it arrive, and the result says whether the cut fell between
// records.
TEST_F(BinaryReader, GivesTheCompleteLinesOfAStreamCutAnywhere) {
    const ThreeLines three;
    const std::string& whole = three.stream.str();
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        const std::size_t before = lines().size();
        const qel::FileError error = replay(std::string_view(whole).substr(0, cut));
        const auto complete = static_cast<std::size_t>(
            std::ranges::count_if(three.lineEnds, [&](std::size_t end) { return end <= cut; }));
        EXPECT_EQ(lines().size() - before, complete) << cut;
        const bool betweenRecords = std::ranges::count(three.recordEnds, cut) != 0;
        EXPECT_EQ(error, betweenRecords ? qel::FE_NONE : qel::FE_OTHER) << cut;
    }
}

TEST_F(BinaryReader, SurvivesAnyChangedByte) {
    const std::string whole = ThreeLines().stream.str();
    for (std::size_t at = 0; at < whole.size(); ++at) {
        for (const int change : {0x01, 0x80, 0xFF}) {
            std::string changed = whole;
            changed[at] = static_cast<char>(changed[at] ^ change);
            const qel::FileError error = replay(changed);
            EXPECT_TRUE(error == qel::FE_NONE || error == qel::FE_OTHER) << at;
        }
    }
}

// ---- Layers ----

// Makes the records into each combination of layers, as a writer would: deflated (raw, 16 KiB window),
// encrypted under a fresh RSA key (the key block, then AES-128-CBC of the zero-padded data with a final
// padding block) and base64 of the zero-padded data.
constexpr std::string_view kLayerScript = R"(
import base64, struct, subprocess, zlib

def openssl(*arguments):
    subprocess.run(["openssl", *arguments], capture_output=True, check=True, timeout=120)

openssl("genrsa", "-out", "layers.key", "2048")
openssl("rsa", "-in", "layers.key", "-pubout", "-out", "layers.pub")
session, iv = os.urandom(16), os.urandom(16)
with open("layers.block", "wb") as f:
    f.write(b"ULOG" + struct.pack("<II", 1, int(time.time())) + session + iv)
openssl("pkeyutl", "-encrypt", "-pubin", "-inkey", "layers.pub", "-pkeyopt", "rsa_padding_mode:oaep",
        "-in", "layers.block", "-out", "layers.block.rsa")

def deflate(data):
    stream = zlib.compressobj(-1, zlib.DEFLATED, -14, 7)
    return stream.compress(data) + stream.flush()

def encrypt(data):
    with open("layers.plain", "wb") as f:
        f.write(data + bytes(-len(data) % 16))
    openssl("enc", "-aes-128-cbc", "-K", session.hex(), "-iv", iv.hex(), "-in", "layers.plain",
            "-out", "layers.cipher")
    with open("layers.block.rsa", "rb") as block, open("layers.cipher", "rb") as cipher:
        return block.read() + cipher.read()

def encode(data):
    return base64.b64encode(data + bytes(-len(data) % 3))

with open("layers.records", "rb") as f:
    records = f.read()
for layers in range(8):
    data = records
    if layers & 2: data = deflate(data)
    if layers & 4: data = encrypt(data)
    if layers & 1: data = encode(data)
    publish("layers%d" % layers, data)
with open("layers.key", "rb") as f:
    publish("pem", f.read())
)";

class BinaryReaderLayers : public BinaryReader {
protected:
    static void SetUpTestSuite() {
        test::writeFile("layers.records", ThreeLines().stream.str().substr(9));
        const test::PythonPeer peer("layers", kLayerScript, "");
        for (std::uint32_t layers = 0; layers < 8; ++layers) {
            streams_.push_back(header(layers).str() + peer.awaitFile("layers" + std::to_string(layers)));
        }
        key_ = peer.awaitFile("pem");
    }

    static auf::IntrusivePtr<auf::ReplayLogOptions> withKey() {
        auto options = auf::ReplayLogOptions::create();
        options->setDecryptionKey(0, key_.data(), static_cast<unsigned>(key_.size()));
        return options;
    }

    static inline std::vector<std::string> streams_;
    static inline std::string key_;
};

TEST_F(BinaryReaderLayers, ReadsEveryCombinationOfLayers) {
    const auto options = withKey();
    for (std::size_t layers = 0; layers < streams_.size(); ++layers) {
        const std::size_t before = lines().size();
        EXPECT_EQ(replay(streams_[layers], options), qel::FE_NONE) << layers;
        ASSERT_EQ(lines().size(), before + 3) << layers;
        const std::vector<std::string> all = texts();
        EXPECT_THAT(std::vector(all.end() - 3, all.end()),
                    ElementsAre("T#7 line 0", "T#7 line 1", "T#7 line 2"))
            << layers;
    }
}

TEST_F(BinaryReaderLayers, FailsWithoutTheKeyAndGivesNoLines) {
    auto otherKey = auf::ReplayLogOptions::create();
    const std::string notAKey = "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n";
    otherKey->setDecryptionKey(0, notAKey.data(), static_cast<unsigned>(notAKey.size()));
    for (const auto& options : {auf::ReplayLogOptions::create(), otherKey}) {
        const test::LogCapture capture("auf");
        EXPECT_EQ(replay(streams_[4 | 2], options), qel::FE_OTHER);
        EXPECT_THAT(capture.texts(), hasLineWith("Bad key used to decrypt binary log"));
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(BinaryReaderLayers, SurvivesCutsAndChangesBelowTheLayers) {
    const auto options = withKey();
    for (const std::uint32_t layers : {1U, 2U, 3U}) {
        const std::string& whole = streams_[layers];
        std::size_t previous = 0;
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            const std::size_t before = lines().size();
            const qel::FileError error = replay(std::string_view(whole).substr(0, cut), options);
            EXPECT_TRUE(error == qel::FE_NONE || error == qel::FE_OTHER) << layers << " " << cut;
            const std::size_t got = lines().size() - before;
            EXPECT_GE(got, previous) << layers << " " << cut;  // a longer piece never gives fewer lines
            EXPECT_LE(got, 3U);
            previous = got;
        }
        for (std::size_t at = 0; at < whole.size(); ++at) {
            std::string changed = whole;
            changed[at] = static_cast<char>(changed[at] ^ 0x5A);
            const qel::FileError error = replay(changed, options);
            EXPECT_TRUE(error == qel::FE_NONE || error == qel::FE_OTHER) << layers << " " << at;
        }
    }
}

// ---- Through the process's factory and from files ----

// Holds the log thread at its first line until it is opened.
class GatedAppender final : public test::RecordingAppender {
public:
    GatedAppender() : RecordingAppender(0, auf::kLogNothing, auf::kLogFormatThread) {}

    void ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* format,
                          const auf::LogArgs& args, const auf::ILogContext& context) override {
        if (!std::exchange(passed_, true)) {
            reached.post();
            open.wait();
        }
        RecordingAppender::ILogAppender_log(line, key, format, args, context);
    }
    bool ILogAppender_isLockFree() const override { return false; }

    auf::Event reached;
    auf::Event open;

private:
    bool passed_ = false;
};

TEST_F(BinaryReader, LinesStillQueuedAfterTheReplayKeepTheirPool) {
    const auto gated = auf::makeIntrusive<GatedAppender>();
    LogFactory& factory = LogFactory::instance();
    auf::InstalledLogAppender* const installed = factory.addAppender(gated, 0, "replayed");
    Bytes stream = header();
    component(stream, 1, "replayed");
    stream.u8(3).u8(1).text("queued-pool");
    for (int i = 0; i < 3; ++i) line(stream, kTimeUs, 1, "queued", Bytes{}.u8(0), 7, 1);

    const test::GuardedBuffer<char> buffer(std::string_view(stream.str()));
    ASSERT_EQ(factory.replayLogBuffer(buffer.data(), static_cast<unsigned>(buffer.size()), nullptr),
              qel::FE_NONE);
    ASSERT_TRUE(gated->reached.wait(test::kPatienceUs));
    gated->open.post();
    auf::logFlush();
    EXPECT_THAT(gated->texts(), ElementsAre("T#7 P.queued-pool queued", "T#7 P.queued-pool queued",
                                            "T#7 P.queued-pool queued"));
    factory.removeAppender(installed);
}

TEST_F(BinaryReader, ReplaysAFileAndReportsOneThatCannotBeOpened) {
    test::writeFile("three.blog", ThreeLines().stream.str());
    qel::Path path;
    ASSERT_TRUE(qel::pathFromFilename(path, "three.blog"));
    EXPECT_EQ(factory_->replayLogFile(path, nullptr), qel::FE_NONE);
    qel::FileError error = qel::FE_OTHER;
    EXPECT_TRUE(factory_->replayLog(path, error));
    EXPECT_EQ(error, qel::FE_NONE);
    EXPECT_EQ(lines().size(), 6U);

    qel::Path missing;
    ASSERT_TRUE(qel::pathFromFilename(missing, "missing.blog"));
    const test::LogCapture capture("auf");
    EXPECT_FALSE(factory_->replayLog(missing, auf::ReplayLogOptions::create(), error));
    EXPECT_EQ(error, qel::FE_NOT_FOUND);
    EXPECT_THAT(capture.texts(), hasLineWith("Failed to open log file 1 : "));
}

}  // namespace
