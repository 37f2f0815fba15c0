/*
 * Packs log arguments one behind the other into a caller's buffer of 32-bit words. The front of a
 * record holds the count and the types, and the values follow in the order of the arguments. A
 * record grows in makeRoom, which enters the type, raises the count and hands out the place for
 * the value. appendFromVaList walks a printf format and has VaListPacker fetch from the variadic
 * list what a conversion names, so the format decides how the list is read.
 */
#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "auf/log/format.hpp"

namespace auf::internal {
namespace {

using Impl0 = LogArgsBuilder::Impl0;
using Kind = Conversion::Kind;
using Length = Conversion::Length;

// Where a pointer fits an int, that is what it is packed as.
using PackedPointer = std::conditional_t<sizeof(void*) == sizeof(int), int, const void*>;

class VaListPacker {
public:
    VaListPacker(Impl0& record, std::va_list arguments, unsigned maxCount)
        : record_(record), maxCount_(maxCount) {
        // Reading goes through a copy of the list, which the destructor has to end.
        va_copy(arguments_, arguments);
    }
    ~VaListPacker() { va_end(arguments_); }
    VaListPacker(const VaListPacker&) = delete;
    VaListPacker& operator=(const VaListPacker&) = delete;

    void pack(const Conversion& conversion) {
        if (conversion.kind() == Kind::kInvalid || conversion.kind() == Kind::kPercent) return;
        // A '*' takes an int of its own ahead of the value, width before precision: "%*.*f"
        // fetches int, int, double.
        if (conversion.width == Conversion::kFromArgument) take<int>();
        if (conversion.precision == Conversion::kFromArgument) take<int>();

        switch (conversion.kind()) {
        case Kind::kSigned:
        case Kind::kUnsigned: return takeInteger(conversion.length);
        case Kind::kCharacter: return take<int>();
        case Kind::kFloat:
            return conversion.length == Length::kLongDouble ? take<long double>() : take<double>();
        case Kind::kPointer: return take<PackedPointer>();
        case Kind::kString: return conversion.isWide() ? take<const wchar_t*>() : take<const char*>();
        default:
            va_arg(arguments_, void*);  // "%n": not packed, but the values behind it must keep their places
        }
    }

private:
    void takeInteger(Length length) {
        switch (length) {
        case Length::kInt64: return take<long long>();
        case Length::kLong: return take<long>();
        case Length::kDifference: return take<std::ptrdiff_t>();
        case Length::kSize: return take<std::size_t>();
        // A char or a short arrives as an int, because a variadic call promotes it.
        default: return take<int>();
        }
    }

    template <typename T>
    void take() {
        // Fetched even if the record takes no more, to keep the list in step. The limit is held
        // against the whole record: with 2 arguments already in it and a limit of 5, 3 more go in.
        const T value = va_arg(arguments_, T);
        // Once one has not fitted, a smaller one must not take its place.
        if (record_.args().count() < maxCount_ && !record_.append(value)) maxCount_ = 0;
    }

    Impl0& record_;
    std::va_list arguments_;
    unsigned maxCount_;
};

}  // namespace

Impl0::Impl0(void* buffer, std::size_t size)
    : words_(static_cast<std::uint32_t*>(buffer)), capacity_(size / kLogWordSize) {
    words_[0] = 0;
}

Impl0::Impl0(void* buffer, std::size_t size, const Impl0& other) : Impl0(buffer, size) {
    // A record that does not fit is not cut; the new one stays empty.
    if (other.used_ > capacity_) return;
    used_ = other.used_;
    std::copy_n(other.words_, used_, words_);
}

void* Impl0::makeRoom(LogArgType type) {
    const std::size_t count = args().count();
    const std::size_t header = logHeaderWords(count);
    const std::size_t headerGrowth = logHeaderWords(count + 1) - header;
    const std::size_t valueWords = logValueSize(type) / kLogWordSize;
    // Decided before anything is written, so a refused argument leaves the record as it was.
    if (count == kMaxLogArgs || used_ + headerGrowth + valueWords > capacity_) return nullptr;

    if (headerGrowth != 0) {
        // The header gains a word, so the values move up by one, last word first because the
        // ranges overlap. The new word must start as zero, since types are or-ed into it.
        std::copy_backward(words_ + header, words_ + used_, words_ + used_ + 1);
        words_[header] = 0;
    }
    words_[logTypeWord(count)] |= static_cast<std::uint32_t>(type) << logTypeShift(count);
    ++words_[0];
    used_ += headerGrowth + valueWords;
    return words_ + used_ - valueWords;
}

void Impl0::appendFromVaList(const char* format, std::va_list arguments, unsigned maxCount) {
    VaListPacker packer(*this, arguments, maxCount);
    while ((format = consume_fmt_spec(format)) != nullptr) packer.pack(Conversion::parse(format));
}

}  // namespace auf::internal
