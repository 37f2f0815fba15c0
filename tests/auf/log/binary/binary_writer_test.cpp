// Binary logs as their writers lay them out, byte by byte, and as zlib, openssl and Base64 read them back.
#include <string>
#include <vector>

#include "auf/log/file.hpp"
#include "auf/thread_pool.hpp"
#include "auf/transport.hpp"
#include "qel/file.hpp"
#include "tests/auf/log/file/line_fixture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/guarded_buffer.hpp"
#include "tests/support/python_peer.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::internal::packLogArgs;
using test::Bytes;
using test::lineAt;

// Microseconds. The last three digits, 456, lie below a millisecond, so the tests see that a time
// written in full is not rounded.
constexpr std::uint64_t kT0 = 1'700'000'000'123'456;
constexpr unsigned kKey = 0xC0FFEE01;

// Nine bytes: five of magic text, then four flag bytes that the peer script further down reads as
// one big-endian number. In the last byte, 1 stands for Base64, 2 for deflate and 4 for AES, on
// top of 0x20, so 0x27 has all three. In the second byte, 0x02 on top of 0x21 marks a log that is
// read newest first.
std::string header(unsigned flagByte1, unsigned flagByte3) {
    return Bytes().raw("ULOG2").u8(0x20).u8(flagByte1).u8(0x20).u8(flagByte3).str();
}

// The definition of the test's component, as id 1.
std::string componentRecord(auf::LogComponent* component) {
    // Tag 2, then the 16-bit id that line records carry in place of the name. That is why the
    // expected lines have u16(1) as their component.
    return Bytes().u8(2).u16(1).text(component->name()).text("").text(component->description()).u8(0).str();
}

// Deflate is on unless it is turned off, so tests that compare records byte by byte start from
// these options.
auf::IntrusivePtr<auf::LogBufferOptions> plainOptions() {
    auto options = auf::LogBufferOptions::create();
    options->setCompression(auf::kLogCompressionNone);
    return options;
}

// A binary log in memory.
class Stream {
public:
    // The appender is given the addresses of the buffer and of the count, and goes on using them
    // after the constructor. A Stream must therefore stay where it was built.
    explicit Stream(const auf::IntrusivePtr<auf::LogBufferOptions>& options = plainOptions())
        : appender(auf::createBinaryBufferAppender(buffer_.data(), static_cast<unsigned>(buffer_.size()),
                                                   &written_, options)) {}

    void log(const auf::LogLineMetaData& line, const auf::LogArgs& args = auf::LogArgs(),
             unsigned key = kKey) {
        // None of the records expected below holds the format "-": for a line with a key, the key
        // stands in for it.
        appender->ILogAppender_log(line, key, "-", args, context);
    }

    // What has been written so far, everything that it holds included.
    std::string bytes() {
        // A deflating or encoding layer can hold bytes back, and the count covers just what has
        // reached the buffer, so the flush has to come before the read.
        appender->ILogAppender_flush();
        return {buffer_.data(), written_};
    }
    // What follows the header.
    std::string records() { return bytes().substr(9); }

    // The order of these members matters. The appender is built last, when the buffer has its size
    // and the count its 0. Were written_ declared after it, its initialiser would wipe out the 9
    // header bytes already counted. On destruction the appender goes first, while its buffer still
    // exists.
    test::NamingContext context;
    std::vector<char> buffer_ = std::vector<char>(1 << 16);
    unsigned written_ = 0;
    auf::IntrusivePtr<auf::ILogAppender> appender;
};

class BinaryWriter : public test::RuntimeTest {
protected:
    // Name and description go into the component record, so changing them changes the expected
    // bytes and the space left in the tests with small limits.
    auf::LogComponent* const component_ = auf::createLogComponent("writer.test", "Lines of the writer test");
};

// The header is there as soon as the appender exists, so no case needs to log a line.
TEST_F(BinaryWriter, FlagsNameTheLayersInTheHeader) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*set)(auf::LogBufferOptions&);
        std::string header;
    };
    const Case cases[] = {
        {"defaults", [](auf::LogBufferOptions&) {}, header(0x21, 0x22)},
        {"plain", [](auf::LogBufferOptions& o) { o.setCompression(auf::kLogCompressionNone); },
         header(0x21, 0x20)},
        {"base64", [](auf::LogBufferOptions& o) { o.setEncoding(auf::kLogEncodingBase64); },
         header(0x21, 0x23)},
        {"encrypted",
         [](auf::LogBufferOptions& o) {
             o.setCompression(auf::kLogCompressionNone);
             o.setEncryption(auf::kLogEncryptionAes);
         },
         header(0x21, 0x24)},
        {"all",
         [](auf::LogBufferOptions& o) {
             o.setEncoding(auf::kLogEncodingBase64);
             o.setEncryption(auf::kLogEncryptionAes);
         },
         header(0x21, 0x27)},
        {"newest first", [](auf::LogBufferOptions& o) { o.setReverseOrder(true); }, header(0x23, 0x22)},
    };
    for (const Case& c : cases) {
        auto options = auf::LogBufferOptions::create();
        c.set(*options);
        Stream stream(options);
        // The comparison stops after the header, so that it does not depend on what a layer may
        // put behind it.
        EXPECT_EQ(stream.bytes().substr(0, 9), c.header) << c.name;
    }
    // Null options mean the defaults. Here the whole output is compared, so flushing a deflated
    // stream that has no lines must add nothing to the header.
    Stream defaults(nullptr);
    EXPECT_EQ(defaults.bytes(), header(0x21, 0x22));
}

// The first byte of a line record tells which fields follow. 0x80 is set in all lines here, 0x01
// means a one-byte step instead of the 8-byte time, 0x02 adds thread, pool and strand, and 0x10
// adds the source line. The thread's fields are left out while they stay the same.
TEST_F(BinaryWriter, GivesTheFirstLineItsTimeAndLaterOnesTheirStepsInMilliseconds) {
    Stream stream;
    stream.log(lineAt(component_, kT0));
    stream.log(lineAt(component_, kT0 + 3'000));
    stream.log(lineAt(component_, kT0 + 203'000));  // 200 ms on: too far for a byte
    stream.log(lineAt(component_, kT0 + 198'000));  // 5 ms back
    // The unchanged time gives a step of 0. The new thread id brings the thread's fields back, and
    // the nonzero source line adds a field of its own.
    auto later = lineAt(component_, kT0 + 198'000, 60);
    later.threadId = 7;
    later.line = 77;
    stream.log(later);

    // The end that the first four records share: component id, level, key and a count of 0
    // arguments. It appends to the builder it is given, which already has the leading fields
    // because the argument is evaluated before the call.
    const auto tail = [](Bytes& bytes) -> Bytes& { return bytes.u16(1).u8(20).u32(kKey).u8(0); };
    Bytes expected;
    expected.raw(componentRecord(component_));
    // 0x82 is 0x80 + 0x02: full time and thread, with 0x1234 as the thread id that lineAt gives
    // its lines.
    tail(expected.u8(0x82).u64(kT0).u32(0x1234).u8(0).u16(0));
    tail(expected.u8(0x81).u8(3));
    // A signed byte ends at 127, so a step of 200 ms is replaced by the full time. The thread has
    // not changed, so 0x02 stays clear.
    tail(expected.u8(0x80).u64(kT0 + 203'000));
    // -5 as a byte is 256 - 5 = 0xFB. The step counts from the line before; from the first line it
    // would be 198.
    tail(expected.u8(0x81).u8(0xFB));
    expected.u8(0x93).u8(0).u32(7).u8(0).u16(0).u16(1).u8(60).u16(77).u32(kKey).u8(0);
    EXPECT_EQ(stream.records(), expected.str());
}

// An argument is a type byte and then its value. The low bits number the type, from 0 for int to 9
// for wide text and 10 for a pointer. 0x80 marks the short form, which has 2 bytes for an integer
// and 4 for a pointer.
TEST_F(BinaryWriter, WritesEachArgumentInItsShortestForm) {
    Stream stream;
    // Integers come in pairs, one too large for 16 bits and one that fits. 40000 is above the
    // signed limit of 32767, while 65535ULL is the largest value that the unsigned short form
    // holds. The casts give the null pointers a text type, narrow or wide.
    const auto args = packLogArgs(40000, -5, 70000U, 7U, 100000L, -3L, 0x89ABCDEFUL, 9UL, -40000LL, 1LL,
                                  1ULL << 40, 65535ULL, 1.5, 2.5L, "hi", static_cast<const char*>(nullptr),
                                  L"h\u00e9", static_cast<const wchar_t*>(nullptr), auf::SanitisedText{L"ok"},
                                  reinterpret_cast<const void*>(0x12345));
    stream.log(lineAt(component_, kT0), args.args());

    const std::string records = stream.records();
    // There is no middle size: the long 100000 would fit in 4 bytes but takes 8. A long double is
    // stored as an 8-byte double, so 2.5 is 0x4004000000000000 with its low byte first. Wide text
    // is written as UTF-8, and null text as the word (null).
    const std::string values = Bytes()
                                   .u8(0x00)
                                   .u32(40000)
                                   .u8(0x80)
                                   .u16(0xFFFB)
                                   .u8(0x01)
                                   .u32(70000)
                                   .u8(0x81)
                                   .u16(7)
                                   .u8(0x02)
                                   .u64(100000)
                                   .u8(0x82)
                                   .u16(0xFFFD)
                                   .u8(0x03)
                                   .u64(0x89ABCDEF)
                                   .u8(0x83)
                                   .u16(9)
                                   .u8(0x04)
                                   .u64(static_cast<std::uint64_t>(-40000LL))
                                   .u8(0x84)
                                   .u16(1)
                                   .u8(0x05)
                                   .u64(1ULL << 40)
                                   .u8(0x85)
                                   .u16(0xFFFF)
                                   .u8(0x06)
                                   .raw(std::string("\0\0\0\0\0\0\xF8\x3F", 8))
                                   .u8(0x07)
                                   .raw(std::string("\0\0\0\0\0\0\x04\x40", 8))
                                   .u8(0x08)
                                   .text("hi")
                                   .u8(0x08)
                                   .text("(null)")
                                   .u8(0x09)
                                   .text("h\xC3\xA9")
                                   .u8(0x09)
                                   .text("(null)")
                                   .u8(0x09)
                                   .text("ok")
                                   .u8(0x8A)
                                   .u32(0x12345)
                                   .str();
    const std::string line = Bytes().u8(0x82).u64(kT0).u32(0x1234).u8(0).u16(0).u16(1).str();
    // The two values of 20 are unrelated: the first is the level, the second the number of
    // arguments packed above.
    EXPECT_EQ(records, componentRecord(component_) + line + Bytes().u8(20).u32(kKey).u8(20).str() + values);
}

TEST_F(BinaryWriter, DefinesPoolsAndReportsLostLinesBeforeTheLine) {
    Stream stream;
    auf::LogLineMetaData line;
    // The metadata is built on a pool thread because its constructor takes the thread, pool and
    // strand of the thread it runs on.
    test::runOn(auf::globalThreadPoolTransport(auf::ThreadPoolPriority::kHigh), [&] {
        line = auf::LogLineMetaData(component_, nullptr, 20, auf::LogLineMetaData::kLinesWereLost, 0);
    });
    // A fixed time replaces the one from the pool thread, so that the expected bytes can be given
    // in advance.
    line.timestamp = qel::localTimeFromUs(kT0);
    auf::SharedArray<char> description;
    ASSERT_TRUE(auf::threadPoolShortStringDescFromId(line.threadPoolId, description));
    stream.log(line);
    // Without the flag the same line must give no second record of lost lines.
    line.flags = 0;
    stream.log(line);

    // Definitions come before the line that refers to them: the component, then pool number 1
    // under tag 3 with its description. Tag 4, the report of lost lines, has no fields. The second
    // line needs none of these again, just a step of 0.
    EXPECT_EQ(stream.records(), Bytes()
                                    .raw(componentRecord(component_))
                                    .u8(3)
                                    .u8(1)
                                    .text(description.get())
                                    .u8(4)
                                    .u8(0x82)
                                    .u64(kT0)
                                    .u32(line.threadId)
                                    .u8(1)
                                    .u16(line.strandId & 0xFFFF)
                                    .u16(1)
                                    .u8(20)
                                    .u32(kKey)
                                    .u8(0)
                                    .u8(0x81)
                                    .u8(0)
                                    .u16(1)
                                    .u8(20)
                                    .u32(kKey)
                                    .u8(0)
                                    .str());
}

// Names are written when a line first needs them, not when they are set. The test therefore goes
// through the context for the name and uses the appender's own calls just to clear it.
TEST_F(BinaryWriter, NamesAnObjectOncePerStreamUntilTheNameIsCleared) {
    Stream stream;
    const auto* const mixer = reinterpret_cast<const void*>(0x1000);
    const auto* const unnamed = reinterpret_cast<const void*>(0x2000);
    stream.context.name(mixer, "mixer");
    // 0x85 is 0x80 + 0x04 + 0x01, where 0x04 adds the object's address after the component id. The
    // address takes 8 bytes whatever the target's pointer size.
    const auto objectLine = [&](const void* object) {
        return Bytes()
            .u8(0x85)
            .u8(0)
            .u16(1)
            .u64(reinterpret_cast<std::uintptr_t>(object))
            .u8(20)
            .u32(kKey)
            .u8(0)
            .str();
    };
    const std::string name = Bytes().u8(5).u64(0x1000).text("mixer").str();

    stream.log(lineAt(component_, kT0, 20, mixer));
    const std::string first = stream.records();
    // The name stands first in the stream, even before the component's definition. The rest of
    // this output has a full time and is left out of the comparison.
    EXPECT_EQ(first.substr(0, name.size()), name);

    stream.log(lineAt(component_, kT0, 20, mixer));
    stream.log(lineAt(component_, kT0, 20, unnamed));
    // No name was written for this object, so clearing it must leave no trace. The same goes for
    // the set that follows, and for the second clear of mixer.
    stream.appender->ILogAppender_clearObjectName(unnamed);
    stream.appender->ILogAppender_setObjectName(mixer, "ignored");
    stream.appender->ILogAppender_clearObjectName(mixer);
    stream.appender->ILogAppender_clearObjectName(mixer);
    stream.log(lineAt(component_, kT0, 20, mixer));
    // Tag 6 appears once for two clears. The name is then written again for the next line about
    // the object, since a reader has dropped it by that point.
    EXPECT_EQ(
        stream.records().substr(first.size()),
        objectLine(mixer) + objectLine(unnamed) + Bytes().u8(6).u64(0x1000).str() + name + objectLine(mixer));
}

// The header still announces deflate and AES, 0x20 + 2 + 4, but nothing readable may follow it
// when there is no key to seal it with.
TEST_F(BinaryWriter, WritesNothingAfterTheHeaderForAKeyThatCannotBeImported) {
    auto options = auf::LogBufferOptions::create();
    options->setEncryption(auf::kLogEncryptionAes);
    options->setEncryptionKey(1, "not a key", 9);
    Stream stream(options);
    stream.log(lineAt(component_, kT0));
    // Even the end record that a close writes has to stay out.
    stream.appender->ILogAppender_close();
    EXPECT_EQ(stream.bytes(), header(0x21, 0x26));
}

TEST_F(BinaryWriter, LeavesTheLastByteOfItsBufferFreeAndDropsWhatDoesNotFit) {
    for (const bool deflated : {true, false}) {
        test::GuardedBuffer<char> buffer(100);
        // A value that no step could produce by itself, so that the 9 below proves that creating
        // the appender sets the count.
        unsigned written = 12345;
        auto options = auf::LogBufferOptions::create();
        if (!deflated) options->setCompression(auf::kLogCompressionNone);
        const auto appender = auf::createBinaryBufferAppender(buffer.data(), 100, &written, options);
        EXPECT_EQ(written, 9U);
        test::NamingContext context;
        for (int i = 0; i < 40; ++i) {
            // Key, number and time differ from line to line, which leaves deflate less to fold
            // together, so that 40 lines overrun the 100 bytes in both rounds.
            appender->ILogAppender_log(lineAt(component_, kT0 + i * 1000), kKey + i, nullptr,
                                       packLogArgs(i * 1000003, "some text").args(), context);
        }
        appender->ILogAppender_close();
        EXPECT_LE(written, 99U);
        // Index 99 is the last byte of the 100 and must still hold the fill value.
        EXPECT_EQ(buffer.contents()[99], test::GuardedBuffer<char>::kUnwritten);
        if (!deflated) {
            // 0x07 is the end record. It has to fit even after lines were dropped, so the writer
            // must keep room for it. In the deflated round it is compressed with the rest and
            // cannot be looked for.
            EXPECT_EQ(buffer.contents()[written - 1], '\x07') << "whole lines, then the end";
        }
    }
    // A buffer without any room cannot take a header, so there is no appender at all.
    unsigned written = 1;
    char none = 0;
    EXPECT_EQ(auf::createBinaryBufferAppender(&none, 0, &written), nullptr);
}

qel::Path pathOf(const char* name) {
    qel::Path path;
    EXPECT_TRUE(qel::pathFromFilename(path, name));
    return path;
}

// A rotated file must be readable without the ones before it, so header, component, full time and
// thread are all written anew.
TEST_F(BinaryWriter, StartsEachRotatedFileAsANewStream) {
    auto options = auf::LogFileOptions::create();
    options->setCompression(auf::kLogCompressionNone);
    options->setMaxSize(200);
    options->setMaxRotations(2);
    // With this mode a line whose key is 0 carries its format, and lines with a key stay as they
    // are.
    options->setFormatStringMode(auf::kLogFormatStringsWithoutKey);
    const auto appender = auf::createBinaryFileLogAppender(pathOf("rotated.ulog"), options);
    ASSERT_NE(appender, nullptr);
    test::NamingContext context;
    // 0x8A is 0x80 + 0x08 + 0x02, where 0x08 means that the format follows the key. After it come
    // the count 1 and the argument, type 8 with its text.
    const std::string withFormat = Bytes()
                                       .u8(0x8A)
                                       .u64(kT0)
                                       .u32(0x1234)
                                       .u8(0)
                                       .u16(0)
                                       .u16(1)
                                       .u8(20)
                                       .u32(0)
                                       .text("%s")
                                       .u8(1)
                                       .u8(8)
                                       .text("x")
                                       .str();
    appender->ILogAppender_log(lineAt(component_, kT0), 0, "%s", packLogArgs("x").args(), context);
    for (int i = 0; i < 12; ++i) {
        appender->ILogAppender_log(lineAt(component_, kT0), kKey, "%s", packLogArgs("twenty bytes").args(),
                                   context);
    }
    appender->ILogAppender_close();

    // 5 lines fit in each file, so the 13 fill three: the oldest stream in the highest number.
    const std::string start = header(0x21, 0x20) + componentRecord(component_);
    const std::string oldest = test::readFile("rotated-2.ulog");
    EXPECT_EQ(oldest.substr(0, start.size() + withFormat.size()), start + withFormat);
    for (const char* name : {"rotated-2.ulog", "rotated-1.ulog", "rotated.ulog"}) {
        const std::string file = test::readFile(name);
        // The limit includes the end record, so a file has to be closed off before a line that
        // would leave no room for it.
        EXPECT_LE(file.size(), 200U) << name;
        EXPECT_EQ(file.back(), '\x07') << name;
        // The oldest file starts with 0x8A instead, because its first line has a format, and was
        // compared above.
        if (file != oldest) {
            EXPECT_EQ(file.substr(0, start.size() + 1), start + '\x82')
                << "an absolute time and the context again";
        }
    }
    // Two rotations and the current file make three; a fourth must not appear.
    EXPECT_FALSE(qel::pathExists(pathOf("rotated-3.ulog")));
}

// Undoes our layers with tools that we did not write: zlib's raw inflate, openssl's RSA and AES, Base64.
constexpr const char* kUndo = R"(
import base64, subprocess, zlib

subprocess.run(['openssl', 'genrsa', '-out', 'undo.pem', '2048'], check=True, capture_output=True)
der = subprocess.run(['openssl', 'rsa', '-in', 'undo.pem', '-pubout', '-outform', 'DER'], check=True,
                     capture_output=True).stdout
publish('pub', der)
await_signal('written')

def undo(name):
    data = open(name, 'rb').read()
    flags = int.from_bytes(data[5:9], 'big')
    body = data[9:]
    if flags & 1:
        body = base64.b64decode(body, validate=True)
    if flags & 4:
        block = subprocess.run(['openssl', 'pkeyutl', '-decrypt', '-inkey', 'undo.pem', '-pkeyopt',
                                'rsa_padding_mode:oaep'], input=body[:256], check=True,
                               capture_output=True).stdout
        assert len(block) == 44 and block[:8] == b'ULOG\x01\x00\x00\x00', block
        body = subprocess.run(['openssl', 'enc', '-d', '-aes-128-cbc', '-K', block[12:28].hex(), '-iv',
                               block[28:44].hex()], input=body[256:], check=True, capture_output=True).stdout
    if flags & 2:
        body = zlib.decompressobj(-14).decompress(body)
    return body

for name in ['deflated', 'encoded', 'sealed']:
    publish(name, undo(name + '.ulog'))
)";

// Test and script take turns: the script makes a key pair and publishes the public half, the test
// writes the files and signals, and the script publishes what it decoded. An unencrypted,
// uncompressed stream in memory gets the same lines and serves as the expected result.
TEST_F(BinaryWriter, HasLayersThatZlibOpensslAndBase64Undo) {
    test::PythonPeer peer("undo", kUndo, "");
    const std::string key = peer.awaitFile("pub");
    ASSERT_FALSE(key.empty());

    struct Layers {
        const char* name;
        int compression;
        int encoding;
        int encryption;
    };
    // 0 is not the same choice in each column: for compression it means deflate, for the other two
    // it means off.
    const Layers files[] = {{"deflated.ulog", 0, 0, 0},
                            {"encoded.ulog", auf::kLogCompressionNone, auf::kLogEncodingBase64, 0},
                            {"sealed.ulog", 0, auf::kLogEncodingBase64, auf::kLogEncryptionAes}};
    // The appenders live until the test ends, so the two that are just flushed are still open
    // while the script reads their files.
    std::vector<auf::IntrusivePtr<auf::ILogAppender>> appenders;
    for (const Layers& layers : files) {
        auto options = auf::LogFileOptions::create();
        options->setCompression(layers.compression);
        options->setEncoding(layers.encoding);
        options->setEncryption(layers.encryption);
        // All three get the key, though encryption is turned on for the last one alone.
        options->setEncryptionKey(1, key.data(), static_cast<unsigned>(key.size()));
        appenders.push_back(auf::createBinaryFileLogAppender(pathOf(layers.name), options));
        ASSERT_NE(appenders.back(), nullptr) << layers.name;
    }
    Stream plain;
    for (int i = 0; i < 400; ++i) {
        // Steps of 7.777 ms are not whole milliseconds, so the files match the plain stream just
        // if all writers round alike.
        const auto line = lineAt(component_, kT0 + static_cast<std::uint64_t>(i) * 7'777);
        const auto args = packLogArgs(i, "a line of the test", i * 0.5);
        plain.log(line, args.args());
        for (const auto& appender : appenders)
            appender->ILogAppender_log(line, kKey, "-", args.args(), plain.context);
    }
    // What a flush passes on decodes, as far as whole Base64 groups reach; only a close ends a stream.
    appenders[0]->ILogAppender_flush();
    // Base64 turns 3 bytes into 4 characters, so one or two bytes left over wait for more input or
    // for the close.
    appenders[1]->ILogAppender_flush();
    // This one must be closed: AES in CBC mode works in whole blocks, and openssl checks the
    // padding that ends the last one.
    appenders[2]->ILogAppender_close();
    peer.signal("written");

    const std::string records = plain.records();
    EXPECT_EQ(peer.awaitFile("deflated"), records);
    const std::string encoded = peer.awaitFile("encoded");
    // Integer division drops the incomplete group: of 1000 bytes, 333 groups or 999 bytes are
    // expected.
    EXPECT_EQ(encoded, records.substr(0, records.size() / 3 * 3));
    // The plain stream was never closed, so the end record of the sealed one has to be added here.
    EXPECT_EQ(peer.awaitFile("sealed"), records + '\x07');
}

}  // namespace
