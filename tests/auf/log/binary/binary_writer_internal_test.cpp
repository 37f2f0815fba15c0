// What the binary log writer does where a host cannot lead it: streams read backwards, ids and units that
// outgrow their fields, and a missing random generator.
#include <string>

#include "auf/log/binary/binary_appender.hpp"
#include "auf/log/binary/encoder.hpp"
#include "auf/log/binary/writer_layers.hpp"
#include "qel/path.hpp"
#include "tests/auf/log/file/line_fixture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::internal::packLogArgs;
using auf::internal::binlog::BinaryLogEncoder;
using test::Bytes;
using test::lineAt;

constexpr std::uint64_t kT0 = 1'700'000'000'123'456;
constexpr unsigned kKey = 0xC0FFEE01;

std::string bytesOf(const BinaryLogEncoder& encoder) {
    const auto output = encoder.output();
    return {reinterpret_cast<const char*>(output.data()), output.size()};
}

class BinaryWriterInternals : public test::RuntimeTest {
protected:
    auf::LogComponent* const component_ = auf::createLogComponent("writer.test", "Lines of the writer test");
    test::NamingContext context_;
};

TEST_F(BinaryWriterInternals, EndsEachUnitOfAReversibleStreamWithItsLength) {
    auf::internal::LogOptionValues values;
    values.compression = auf::kLogCompressionNone;
    qel::Path path;
    ASSERT_TRUE(qel::pathFromFilename(path, "reversible.ulog"));
    const auto appender = auf::internal::createBinaryFileLogAppender(path, values, true);
    ASSERT_NE(appender, nullptr);
    const auto* const mixer = reinterpret_cast<const void*>(0x1000);
    context_.name(mixer, "mixer");
    appender->ILogAppender_log(lineAt(component_, kT0, 20, mixer), kKey, nullptr, auf::LogArgs(), context_);
    appender->ILogAppender_log(lineAt(component_, kT0 + 1000), kKey, nullptr, auf::LogArgs(), context_);
    appender->ILogAppender_clearObjectName(mixer);
    appender->ILogAppender_close();

    const std::string definition =
        Bytes().u8(2).u16(1).text("writer.test").text("").text("Lines of the writer test").u8(0).str();
    const std::string first =
        Bytes().u8(0x86).u64(kT0).u32(0x1234).u8(0).u16(0).u16(1).u64(0x1000).u8(20).u32(kKey).u8(0).str();
    const std::string second =
        Bytes().u8(0x82).u64(kT0 + 1000).u32(0x1234).u8(0).u16(0).u16(1).u8(20).u32(kKey).u8(0).str();
    const std::string cleared = Bytes().u8(5).u64(0x1000).text("mixer").str();
    EXPECT_EQ(test::readFile("reversible.ulog"), Bytes()
                                                     .raw("ULOG2")
                                                     .u8(0x20)
                                                     .u8(0x25)
                                                     .u8(0x20)
                                                     .u8(0x20)
                                                     .u8(6)
                                                     .u64(0x1000)
                                                     .u16(9)
                                                     .raw(definition + first)
                                                     .u16(definition.size() + first.size())
                                                     .raw(second)
                                                     .u16(second.size())
                                                     .raw(cleared)
                                                     .u16(cleared.size())
                                                     .u8(7)
                                                     .u16(1)
                                                     .str());
}

TEST_F(BinaryWriterInternals, DropsAUnitThatOutgrowsItsLengthAndWhatItWouldHaveDefined) {
    BinaryLogEncoder encoder({auf::kLogFormatStringsNever, true, true, nullptr});
    const std::string huge(70000, 'h');
    EXPECT_EQ(encoder.encodeLine(lineAt(component_, kT0), kKey, nullptr, packLogArgs(huge.c_str()).args(),
                                 context_),
              BinaryLogEncoder::Result::kTooLong);
    EXPECT_TRUE(encoder.output().empty());
    ASSERT_EQ(encoder.encodeLine(lineAt(component_, kT0), kKey, nullptr, auf::LogArgs(), context_),
              BinaryLogEncoder::Result::kEncoded);
    EXPECT_EQ(bytesOf(encoder)[0], '\x02') << "the component is still to be defined";
}

std::string noDescription(std::uint32_t) { return "pool"; }

TEST_F(BinaryWriterInternals, AsksForANewStreamWhenThePoolIndexesRunOut) {
    BinaryLogEncoder encoder({auf::kLogFormatStringsNever, true, false, noDescription});
    auto line = lineAt(component_, kT0);
    for (line.threadPoolId = 0; line.threadPoolId < 255; ++line.threadPoolId) {
        ASSERT_EQ(encoder.encodeLine(line, kKey, nullptr, auf::LogArgs(), context_),
                  BinaryLogEncoder::Result::kEncoded);
    }
    EXPECT_EQ(bytesOf(encoder).substr(0, 7), Bytes().u8(3).u8(255).text("pool").str());
    EXPECT_EQ(encoder.encodeLine(line, kKey, nullptr, auf::LogArgs(), context_),
              BinaryLogEncoder::Result::kIdsExhausted);
    line.threadPoolId = 7;
    EXPECT_EQ(encoder.encodeLine(line, kKey, nullptr, auf::LogArgs(), context_),
              BinaryLogEncoder::Result::kEncoded)
        << "a pool of the stream still has its index";

    encoder.reset();
    line.threadPoolId = 255;
    ASSERT_EQ(encoder.encodeLine(line, kKey, nullptr, auf::LogArgs(), context_),
              BinaryLogEncoder::Result::kEncoded);
    EXPECT_NE(bytesOf(encoder).find(Bytes().u8(3).u8(1).text("pool").str()), std::string::npos);
}

TEST_F(BinaryWriterInternals, RotatesTheFileWhenThePoolIndexesRunOut) {
    auf::internal::LogOptionValues values;
    values.compression = auf::kLogCompressionNone;
    qel::Path path;
    ASSERT_TRUE(qel::pathFromFilename(path, "pools.ulog"));
    const auto appender = auf::internal::createBinaryFileLogAppender(path, values, false);
    ASSERT_NE(appender, nullptr);
    auto line = lineAt(component_, kT0);
    for (line.threadPoolId = 0x1000; line.threadPoolId < 0x1000 + 256; ++line.threadPoolId) {
        appender->ILogAppender_log(line, kKey, nullptr, auf::LogArgs(), context_);
    }
    appender->ILogAppender_close();
    const std::string older = test::readFile("pools-1.ulog");
    const std::string newer = test::readFile("pools.ulog");
    EXPECT_EQ(older.back(), '\x07');
    EXPECT_NE(older.find(Bytes().u8(3).u8(255).str()), std::string::npos);
    EXPECT_NE(newer.find(Bytes().u8(3).u8(1).str()), std::string::npos);
    EXPECT_EQ(newer.find(Bytes().u8(3).u8(2).str()), std::string::npos);
}

std::uint64_t noRandom() { return 0; }
std::uint64_t fixedRandom() { return 0x0123456789ABCDEF; }

TEST_F(BinaryWriterInternals, StopsTheEncryptionWithoutARandomGenerator) {
    for (const auto random : {noRandom, fixedRandom}) {
        char buffer[1024];
        unsigned written = 0;
        auf::internal::binlog::MemoryWriterLayer memory(buffer, sizeof buffer, &written, "header");
        auf::internal::binlog::EncryptWriterLayer encrypt(memory, 1, auf::internal::builtInLogPublicKey(),
                                                          random);
        const bool keyed = random == fixedRandom;
        EXPECT_EQ(encrypt.open(), keyed);
        EXPECT_EQ(encrypt.isOpen(), keyed);
        encrypt.write("a line", 6);
        encrypt.close();
        // The key block, and one block of the line and its zeros, and one of padding.
        EXPECT_EQ(written, keyed ? 6U + 256 + 16 + 16 : 6U);
    }
}

}  // namespace
