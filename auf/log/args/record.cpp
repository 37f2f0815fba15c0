// Copying and visiting records of log arguments.
#include <algorithm>
#include <span>

#include "auf/log/args/reader.hpp"
#include "auf/util/utf16.hpp"
#include "qel/strings.hpp"

namespace auf {
namespace {

using internal::LogArg;
using internal::LogArgsReader;

// With its terminator.
constexpr std::size_t kMaxStringBytes = 0x4000;
// That is 8192 units where wchar_t has two bytes, and 4096 where it has four.
constexpr std::size_t kMaxWideUnits = kMaxStringBytes / sizeof(wchar_t);

// A copy of wide text may need a byte before it, for alignment.
constexpr std::size_t kWideSlack = alignof(wchar_t) - 1;

// Like qel::wcslcpy for a size above 0. A pair that is cut in two counts as broken.
std::size_t copySanitised(wchar_t* out, const wchar_t* text, std::size_t size) {
    const std::size_t length = qel::wcslcpy(out, text, size);
    const wchar_t* cursor = out;
    for (std::size_t remaining = length; remaining != 0;) {
        unsigned codePoint = 0;
        // A failed read leaves the cursor where it is, so the next round reads the '?' just
        // written and steps over it. For 'A', a lone surrogate, 'B', the failure comes with 2 of 3
        // units remaining and replaces out[1].
        if (!internal::utf16NextCodePoint(cursor, remaining, codePoint)) out[length - remaining] = L'?';
    }
    return length;
}

// The most that StringArea can use up for this argument. "abc" needs 4 bytes; L"ab" with two-byte
// units needs 3 * 2 and 1 of slack, so 7. A null pointer needs none, as it is kept as null.
std::size_t stringBytes(const LogArg& argument) {
    if (argument.type == LogArgType::kString) {
        const auto* const text = argument.as<const char*>();
        return text ? qel::strnlen(text, kMaxStringBytes - 1) + 1 : 0;
    }
    if (argument.type == LogArgType::kWideString || argument.type == LogArgType::kSanitisedText) {
        const auto* const text = argument.as<const wchar_t*>();
        return text ? (qel::wcsnlen(text, kMaxWideUnits - 1) + 1) * sizeof(wchar_t) + kWideSlack : 0;
    }
    return 0;
}

// The space behind a copied record. A string for which nothing is left becomes an empty one, never the
// original.
class StringArea {
public:
    explicit StringArea(std::span<char> space) : space_(space) {}

    const void* add(const char* text) {
        if (space_.empty()) return "";
        char* const copy = space_.data();
        // Takes the text and its terminator off the front: "abc" in a space of 10 leaves 6. A
        // longer text is cut to what is left.
        space_ = space_.subspan(qel::strlcpy(copy, text, std::min(space_.size(), kMaxStringBytes)) + 1);
        return copy;
    }

    const void* add(const wchar_t* text, bool sanitise) {
        // The distance to the next aligned address: 1 for an address ending in 3 if the alignment
        // is 2.
        const std::size_t skipped = -reinterpret_cast<std::uintptr_t>(space_.data()) % alignof(wchar_t);
        // Room for at least one unit, the terminator, is what makes the size below greater than 0,
        // as copySanitised demands.
        if (space_.size() < skipped + sizeof(wchar_t)) return L"";
        auto* const copy = reinterpret_cast<wchar_t*>(space_.data() + skipped);
        const std::size_t size = std::min((space_.size() - skipped) / sizeof(wchar_t), kMaxWideUnits);
        const std::size_t length =
            sanitise ? copySanitised(copy, text, size) : qel::wcslcpy(copy, text, size);
        space_ = space_.subspan(skipped + (length + 1) * sizeof(wchar_t));
        return copy;
    }

private:
    std::span<char> space_;
};

// Clears the old bits before setting the new ones. The values are not moved, so both types must
// take up the same space.
void retype(char* record, std::size_t index, LogArgType type) {
    std::uint32_t& types = reinterpret_cast<std::uint32_t*>(record)[internal::logTypeWord(index)];
    const std::size_t shift = internal::logTypeShift(index);
    types = (types & ~(internal::kLogTypeMask << shift)) | static_cast<std::uint32_t>(type) << shift;
}

// Apart, so that only such an argument pays for the buffer.
[[gnu::noinline]] unsigned visitSanitised(ILogArgsVisitor& visitor, unsigned position, const wchar_t* text) {
    // Takes 0x4000 bytes of stack and is gone after the call, so a visitor must not keep the
    // pointer.
    wchar_t copy[kMaxWideUnits];
    if (text) copySanitised(copy, text, kMaxWideUnits);
    return visitor.visit(position, text ? copy : nullptr);
}

}  // namespace

// The room with which cloneToTransport has a place for each string. It may be a little more than
// gets used, since the slack for alignment is counted for each wide text.
std::size_t LogArgs::size() const {
    LogArgsReader reader(*this);
    std::size_t strings = 0;
    while (!reader.atEnd()) strings += stringBytes(reader.next());
    return reader.offset() + strings;
}

void LogArgs::cloneToTransport(char* out, std::size_t room) const {
    LogArgsReader measure(*this);
    while (!measure.atEnd()) measure.next();
    const std::size_t recordSize = measure.offset();
    if (recordSize > room) {
        // Zeros read as a record without arguments, so a reader finds nothing instead of half a
        // record.
        std::fill_n(out, room, '\0');
        return;
    }
    std::memcpy(out, static_cast<const void*>(this), recordSize);

    // The strings go right behind the values, and the copied record then holds their addresses
    // within `out`. It therefore has to be read where it was written.
    StringArea strings({out + recordSize, room - recordSize});
    for (LogArgsReader reader(*this); !reader.atEnd();) {
        // Index and offset are taken before next(), which moves both on. The reader walks the
        // source, so the changes made to `out` do not disturb it.
        const std::size_t index = reader.index();
        char* const place = out + reader.offset();
        const LogArg argument = reader.next();
        const bool sanitise = argument.type == LogArgType::kSanitisedText;
        // The copy of the text is already sanitised, so from here on it counts as plain wide text.
        if (sanitise) retype(out, index, LogArgType::kWideString);

        if (argument.type == LogArgType::kString) {
            if (const auto* const text = argument.as<const char*>()) {
                internal::storeLogValue(place, strings.add(text));
            }
        } else if (sanitise || argument.type == LogArgType::kWideString) {
            if (const auto* const text = argument.as<const wchar_t*>()) {
                internal::storeLogValue(place, strings.add(text, sanitise));
            }
        }
    }
}

// Makes no copy: the result refers to `data`, which must outlive it and be aligned for a record.
// Data too short for one gives a shared empty record.
const LogArgs& LogArgs::createFromTransport(const char* data, std::size_t size) {
    static constexpr LogArgs kEmpty;
    return size < sizeof(LogArgs) ? kEmpty : *reinterpret_cast<const LogArgs*>(data);
}

unsigned LogArgs::visit(ILogArgsVisitor& visitor, unsigned start) const {
    unsigned position = start;
    for (LogArgsReader reader(*this); !reader.atEnd();) {
        // What the visitor returns is the position handed in with the next argument, so the
        // visitor decides how the numbering goes on.
        position = reader.next().apply([&]<typename T>(T value) {
            if constexpr (std::is_same_v<T, SanitisedText>) {
                return visitSanitised(visitor, position, value.text);
            } else {
                return visitor.visit(position, value);
            }
        });
    }
    return position;
}

}  // namespace auf
