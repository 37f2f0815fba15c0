#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "auf/log/legacy_hooks.hpp"
#include "tests/support/guarded_buffer.hpp"

namespace {

enum Kind : unsigned char {
    kMax = 2,
    kInt = 3,
    kLong = 4,
    kIntPtr = 5,
    kSizeT = 6,
    kString = 7,
    kWideString = 8,
    kDouble = 9,
    kLongDouble = 10,
    kLongLong = 11,
    kWint = 12,
    kPercent = 13,
    kCount = 14,
};

// Builds a record: its format, then one descriptor after another.
class Record {
public:
    explicit Record(std::string_view format) : bytes_(format) { bytes_.push_back('\0'); }

    // The next occurrence of `specification` in the format, with its '*' values; its value follows.
    Record& conversion(std::string_view specification, unsigned char kind,
                       std::initializer_list<int> stars = {}) {
        const std::size_t offset = std::string_view(bytes_).find(specification, searchFrom_);
        searchFrom_ = offset + specification.size();
        return descriptor(offset, specification.size(), stars.size(), kind).stars(stars);
    }

    Record& descriptor(std::size_t offset, std::size_t length, std::size_t starCount, unsigned char kind) {
        return little(offset, 2).little(length, 1).little(starCount, 1).little(kind, 1);
    }

    Record& stars(std::initializer_list<int> values) {
        for (const int value : values) little(static_cast<std::uint32_t>(value), 4);
        return *this;
    }

    Record& little(std::uint64_t value, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) bytes_.push_back(static_cast<char>(value >> (8 * i)));
        return *this;
    }

    Record& number(double value) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return little(bits, 8);
    }

    Record& text(std::string_view value) {
        bytes_.append(value);
        bytes_.push_back('\0');
        return *this;
    }

    // At the first even offset of a field of 2 * length + 3 bytes.
    Record& wide(std::u16string_view value) {
        const std::size_t end = bytes_.size() + 2 * value.size() + 3;
        if (bytes_.size() % 2 != 0) bytes_.push_back('\0');
        for (const char16_t unit : value) little(unit, 2);
        bytes_.resize(end, '\0');
        return *this;
    }

    Record& raw(std::string_view bytes) {
        bytes_.append(bytes);
        return *this;
    }

    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    std::size_t searchFrom_ = 0;
};

struct Expanded {
    int result;
    std::string text;
};

// Into a buffer of exactly `outSize` bytes, from a record that ends where its memory does.
Expanded expand(const Record& record, std::size_t outSize = 256) {
    const test::GuardedBuffer<char> in(std::string_view(record.bytes()));
    const test::GuardedBuffer<char> out(outSize);
    const int result = aufLogLineExpand(out.data(), static_cast<unsigned>(outSize), in.data(),
                                        static_cast<unsigned>(in.size()));
    const std::string_view contents = out.contents();
    EXPECT_NE(contents.find('\0'), std::string_view::npos);
    return {result, std::string(contents.substr(0, contents.find('\0')))};
}

std::string botched(std::string_view reason) {
    return "!!!BOTCHED TRACE LINE (reason: " + std::string(reason) + ")";
}

struct Case {
    const char* name;
    Record record;
    Expanded expected;
};

void expectExpansions(std::span<const Case> cases) {
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Expanded expanded = expand(test.record);
        EXPECT_EQ(expanded.result, test.expected.result);
        EXPECT_EQ(expanded.text, test.expected.text);
    }
}

TEST(LegacyLineExpand, PrintsEachValueWithItsOwnConversion) {
    const Case cases[] = {
        {"format alone", Record("100%% %d %s"), {1, "100%% %d %s"}},
        {"int", Record("n=%5d|").conversion("%5d", kInt).little(42, 4), {1, "n=   42|"}},
        {"int as unsigned", Record("%u").conversion("%u", kInt).little(0xFFFFFFFF, 4), {1, "4294967295"}},
        {"long", Record("%ld").conversion("%ld", kLong).little(0xFFFFFFFE, 4), {1, "-2"}},
        {"size",
         Record("%zx %Iu").conversion("%zx", kSizeT).little(255, 4).conversion("%Iu", kSizeT).little(7, 4),
         {1, "ff 7"}},
        {"pointer",
         Record("%p").conversion("%p", kIntPtr).little(0x10, 4),
         {1, std::string(2 * sizeof(void*) - 2, '0') + "10"}},
        {"stars", Record("[%*.*d]").conversion("%*.*d", kInt, {6, 3}).little(7, 4), {1, "[   007]"}},
        {"left by a star", Record("[%*d]").conversion("%*d", kInt, {-3}).little(1, 4), {1, "[1  ]"}},
        {"long long",
         Record("%lld %jd %I64x")
             .conversion("%lld", kLongLong)
             .little(static_cast<std::uint64_t>(-5), 8)
             .conversion("%jd", kMax)
             .little(1ULL << 40, 8)
             .conversion("%I64x", kLongLong)
             .little(0xABULL << 32, 8),
         {1, "-5 1099511627776 ab00000000"}},
        {"double",
         Record("%.2f %Lg")
             .conversion("%.2f", kDouble)
             .number(3.14159)
             .conversion("%Lg", kLongDouble)
             .number(0.5),
         {1, "3.14 0.5"}},
        {"strings",
         Record("<%-5s|%.2s>")
             .conversion("%-5s", kString)
             .text("abc")
             .conversion("%.2s", kString)
             .text("xyz"),
         {1, "<abc  |xy>"}},
        {"wide strings",
         Record("%ls %S")
             .conversion("%ls", kWideString)
             .wide(u"wide")
             .conversion("%S", kWideString)
             .wide(u"\u00e9"),
         {1, "wide \xc3\xa9"}},
        {"wide character",
         Record("%lc%C").conversion("%lc", kWint).little('Z', 4).conversion("%C", kWint).little(0xE9, 4),
         {1, "Z\xc3\xa9"}},
        {"percent", Record("100%% sure").conversion("%%", kPercent), {1, "100% sure"}},
        {"count",
         Record("%n!").conversion("%n", kCount),
         {1, "AUF: WARNING! %n format string conversion specifier unsupported!"}},
    };
    expectExpansions(cases);
}

// A record comes from outside: its format may not make the printer read anything but what the record holds.
TEST(LegacyLineExpand, PrintsAQuestionMarkForAConversionThatDoesNotFitItsValue) {
    const Case cases[] = {
        {"string for an int", Record("<%s>").conversion("%s", kInt).little(1, 4), {1, "<?>"}},
        {"64 bits for 32", Record("<%lld>").conversion("%lld", kInt).little(1, 4), {1, "<?>"}},
        {"32 bits for 64", Record("<%d>").conversion("%d", kLongLong).little(1, 8), {1, "<?>"}},
        {"int for a string", Record("<%d>").conversion("%d", kString).text("abc"), {1, "<?>"}},
        {"wide for narrow", Record("<%ls>").conversion("%ls", kString).text("abc"), {1, "<?>"}},
        {"narrow for wide", Record("<%s>").conversion("%s", kWideString).wide(u"abc"), {1, "<?>"}},
        {"int for a double", Record("<%d>").conversion("%d", kDouble).number(1.5), {1, "<?>"}},
        {"count for an int", Record("<%n>").conversion("%n", kInt).little(1, 4), {1, "<?>"}},
        {"a star too few", Record("<%*d>").conversion("%*d", kInt).little(1, 4), {1, "<?>"}},
        {"a star too many", Record("<%d>").conversion("%d", kInt, {4}).little(1, 4), {1, "<?>"}},
        {"two conversions in one", Record("<%d%d>").conversion("%d%d", kInt).little(1, 4), {1, "<?>"}},
        {"not a conversion", Record("<ab>").descriptor(1, 2, 0, kInt).little(1, 4), {1, "<?>"}},
        {"a huge field", Record("<%*d>").conversion("%*d", kInt, {0x7FFFFFFF}).little(1, 4), {1, "<?>"}},
        {"the next one still prints",
         Record("%s %d").conversion("%s", kInt).little(1, 4).conversion("%d", kInt).little(2, 4),
         {1, "? 2"}},
    };
    expectExpansions(cases);
}

TEST(LegacyLineExpand, SaysWhyARecordIsMalformed) {
    const test::GuardedBuffer<char> unterminated(std::string_view("abc"));
    char out[64];
    EXPECT_EQ(aufLogLineExpand(out, sizeof out, unterminated.data(), 3), -1);
    EXPECT_EQ(std::string(out), botched("format string too long"));

    const Case cases[] = {
        {"short descriptor",
         Record("a%d").raw(std::string_view("\x01\x00\x02", 3)),
         {-1, botched("truncated conversion")}},
        {"after a good one",
         Record("x=%d y=%d").conversion("%d", kInt).little(5, 4).raw("\x07"),
         {-1, "x=5" + botched("truncated conversion")}},
        {"three stars", Record("%***d").descriptor(0, 5, 3, kInt), {-1, botched("too many arguments")}},
        {"long specification",
         Record(std::string(40, 'x')).descriptor(0, 32, 0, kInt).little(1, 4),
         {-1, botched("too long format string")}},
        {"beyond the format",
         Record("ab%d").descriptor(3, 2, 0, kInt).little(1, 4),
         {-1, botched("bad input")}},
        {"overlapping",
         Record("%d%d").descriptor(0, 2, 0, kInt).little(1, 4).descriptor(1, 2, 0, kInt).little(1, 4),
         {-1, "1" + botched("bad input")}},
        {"unknown kind",
         Record("%d").descriptor(0, 2, 0, 1).little(1, 4),
         {-1, botched("unknown/impossible field size")}},
        {"kind past the table",
         Record("%d").descriptor(0, 2, 0, 15),
         {-1, botched("unknown/impossible field size")}},
        {"open string",
         Record("%s").conversion("%s", kString).raw("abc"),
         {-1, botched("couldn't contain string")}},
        {"open wide string",
         Record("%ls").conversion("%ls", kWideString).raw(std::string_view("a\0b", 3)),
         {-1, botched("couldn't contain string")}},
        {"short int",
         Record("%d").conversion("%d", kInt).little(1, 2),
         {-1, botched("record couldn't contain FS2_INT (with possibly additional arguments)")}},
        {"short max with a star",
         Record("%*jd").conversion("%*jd", kMax, {1}).little(1, 6),
         {-1, botched("record couldn't contain FS2_MAX (with possibly additional arguments)")}},
        {"short wint",
         Record("%lc").conversion("%lc", kWint),
         {-1, botched("record couldn't contain FS2_WINT (with possibly additional arguments)")}},
    };
    expectExpansions(cases);
}

TEST(LegacyLineExpand, KeepsWhatFitsAndSaysThatItDidNot) {
    const Record record = Record("n=%d!").conversion("%d", kInt).little(12345, 4);
    EXPECT_EQ(expand(record, 9).result, 1);
    EXPECT_EQ(expand(record, 9).text, "n=12345!");
    const Expanded cut = expand(record, 8);
    EXPECT_EQ(cut.result, 0);
    EXPECT_EQ(cut.text, "n=12345");
    EXPECT_EQ(expand(record, 1).text, "");
    EXPECT_EQ(
        aufLogLineExpand(nullptr, 0, record.bytes().data(), static_cast<unsigned>(record.bytes().size())), 0);
}

}  // namespace
