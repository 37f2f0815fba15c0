// The arguments of a log line, packed with their types so that they can be rendered later and elsewhere.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "qel/api.hpp"

namespace auf {

// The most arguments that one line carries.
inline constexpr unsigned kMaxLogArgs = 255;

// As an argument: wide text of doubtful origin, whose broken surrogate pairs are to become '?'.
struct SanitisedText {
    const wchar_t* text;
};

// The type of an argument, as a record's header holds it in four bits.
enum class LogArgType : std::uint32_t {
    kInt = 0,
    kUnsigned = 1,
    kLong = 2,
    kUnsignedLong = 3,
    kInt64 = 4,
    kUInt64 = 5,
    kDouble = 6,
    kLongDouble = 7,  // stored as a double
    kString = 8,
    kWideString = 9,
    kPointer = 10,
    kSanitisedText = 11,
};

// Each function is given a position of the visitor's own choosing, and returns the next. Strings may be null.
class VANTREL_API ILogArgsVisitor {
public:
    virtual ~ILogArgsVisitor() = default;
    virtual unsigned visit(unsigned position, const void* value) = 0;
    virtual unsigned visit(unsigned position, const wchar_t* value) = 0;
    virtual unsigned visit(unsigned position, const char* value) = 0;
    virtual unsigned visit(unsigned position, long double value) = 0;
    virtual unsigned visit(unsigned position, double value) = 0;
    virtual unsigned visit(unsigned position, unsigned long long value) = 0;
    virtual unsigned visit(unsigned position, long long value) = 0;
    virtual unsigned visit(unsigned position, unsigned long value) = 0;
    virtual unsigned visit(unsigned position, long value) = 0;
    virtual unsigned visit(unsigned position, unsigned value) = 0;
    virtual unsigned visit(unsigned position, int value) = 0;
    virtual void reserved0() {}
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
};

// A record of 32-bit words, of which this class is only the first. The header has the count in its first byte
// and then four bits of type for each argument; the values follow. Strings are held by pointer, so a record
// that an appender is given lasts only for that call.
class VANTREL_API LogArgs {
public:
    class IVaListFunctor {
    public:
        virtual int call(std::va_list arguments) = 0;

    protected:
        ~IVaListFunctor() = default;
    };

    // No arguments.
    constexpr LogArgs() = default;
    LogArgs(const LogArgs&) = delete;
    LogArgs& operator=(const LogArgs&) = delete;

    unsigned count() const { return firstWord_ & kMaxLogArgs; }

    // Returns the last position.
    unsigned visit(ILogArgsVisitor& visitor, unsigned start) const;

    // A copy that holds its strings too, up to 16383 bytes of each, and must therefore stay where it is made.
    // With less room than `size()` the strings are cut, or if need be the copy has no arguments. The memory
    // must be aligned to 4 bytes.
    std::size_t size() const;
    void cloneToTransport(char* out, std::size_t room) const;
    static const LogArgs& createFromTransport(const char* data, std::size_t size);

    // These write as much as fits, terminated, and return the length of the whole text. Wide text becomes
    // UTF-8.

    // Any format is safe. If it does not suit the arguments, the text is empty and the result is -1.
    int render(char* out, std::size_t room, const char* format) const;
    // The arguments alone, separated by blanks.
    int appendToString(char* out, std::size_t room) const;
    // A format that would print them so.
    int recreateFormatString(char* out, std::size_t room) const;

    // Calls the functor with the values as a va_list, a long double as a double. Nothing checks how that is
    // read, so this is only for formats that are known to be right.
    template <typename Functor>
    int withVaList(Functor functor) const {
        struct Adapter final : IVaListFunctor {
            explicit Adapter(Functor& adapted) : functor(adapted) {}
            int call(std::va_list arguments) override { return functor(arguments); }
            Functor& functor;
        } adapter(functor);
        return _withVaList(adapter);
    }
    int _withVaList(IVaListFunctor& functor) const;

private:
    std::uint32_t firstWord_ = 0;
};

// For withVaList: calls qel::vsnprintf_s.
struct VANTREL_API LogCore {
    int operator()(std::va_list arguments) const;

    char* buffer;
    std::size_t length;
    const char* format;
};

namespace internal {

// ---- The layout of a record ----

inline constexpr std::size_t kLogWordSize = sizeof(std::uint32_t);
inline constexpr std::size_t kLogTypeBits = 4;
inline constexpr std::size_t kLogTypesPerWord = 8;
inline constexpr std::size_t kLogTypesInCount = 2;

constexpr std::size_t logHeaderWords(std::size_t count) {
    return (kLogTypesInCount + count + kLogTypesPerWord - 1) / kLogTypesPerWord;
}
constexpr std::size_t logTypeWord(std::size_t index) { return (kLogTypesInCount + index) / kLogTypesPerWord; }
constexpr std::size_t logTypeShift(std::size_t index) {
    return (kLogTypesInCount + index) % kLogTypesPerWord * kLogTypeBits;
}

// ---- What an argument is stored as ----

template <typename T>
constexpr auto logValueOf(const T& argument) {
    if constexpr (std::is_enum_v<T>) {
        return +static_cast<std::underlying_type_t<T>>(argument);
    } else if constexpr (std::is_same_v<T, float>) {
        return double{argument};
    } else if constexpr (std::is_arithmetic_v<T>) {
        return +argument;
    } else if constexpr (requires { argument.c_str(); }) {
        return argument.c_str();
    } else if constexpr (std::is_same_v<T, SanitisedText>) {
        return argument;
    } else if constexpr (std::is_convertible_v<const T&, const char*> && !std::is_null_pointer_v<T>) {
        return static_cast<const char*>(argument);
    } else if constexpr (std::is_convertible_v<const T&, const wchar_t*> && !std::is_null_pointer_v<T>) {
        return static_cast<const wchar_t*>(argument);
    } else {
        return static_cast<const void*>(argument);
    }
}

// In the order of LogArgType.
template <typename Value>
consteval LogArgType logTypeOfValue() {
    constexpr bool kMatches[] = {
        std::is_same_v<Value, int>,         std::is_same_v<Value, unsigned>,
        std::is_same_v<Value, long>,        std::is_same_v<Value, unsigned long>,
        std::is_same_v<Value, long long>,   std::is_same_v<Value, unsigned long long>,
        std::is_same_v<Value, double>,      std::is_same_v<Value, long double>,
        std::is_same_v<Value, const char*>, std::is_same_v<Value, const wchar_t*>,
        std::is_same_v<Value, const void*>, std::is_same_v<Value, SanitisedText>};
    std::uint32_t type = 0;
    while (!kMatches[type]) ++type;
    return LogArgType{type};
}

template <typename T>
inline constexpr LogArgType kLogTypeOf = logTypeOfValue<decltype(logValueOf(std::declval<const T&>()))>();

constexpr std::size_t logValueSize(LogArgType type) {
    if (type <= LogArgType::kUnsigned) return sizeof(int);
    if (type <= LogArgType::kUnsignedLong) return sizeof(long);
    return type <= LogArgType::kLongDouble ? sizeof(double) : sizeof(void*);
}

template <typename T>
void storeLogValue(void* out, const T& argument) {
    const auto value = logValueOf(argument);
    using Stored = std::conditional_t<kLogTypeOf<T> == LogArgType::kLongDouble, double, decltype(value)>;
    const auto stored = static_cast<Stored>(value);
    std::memcpy(out, static_cast<const void*>(&stored), logValueSize(kLogTypeOf<T>));
}

// ---- Making a record whose types are known when it is compiled ----

template <std::size_t kWords>
struct PackedLogArgs {
    const LogArgs& args() const { return *reinterpret_cast<const LogArgs*>(words); }
    std::uint32_t words[kWords];
};

template <LogArgType... kTypes>
consteval auto emptyLogRecord() {
    static_assert(sizeof...(kTypes) <= kMaxLogArgs);
    PackedLogArgs<logHeaderWords(sizeof...(kTypes)) + (logValueSize(kTypes) + ... + 0) / kLogWordSize>
        record = {};
    std::size_t index = 0;
    for (const LogArgType type : std::initializer_list<LogArgType>{kTypes...}) {
        record.words[logTypeWord(index)] |= static_cast<std::uint32_t>(type) << logTypeShift(index);
        ++index;
    }
    record.words[0] |= std::uint32_t{sizeof...(kTypes)};
    return record;
}

template <typename... Args>
auto packLogArgs(const Args&... args) {
    auto record = emptyLogRecord<kLogTypeOf<Args>...>();
    [[maybe_unused]] std::uint32_t* next = record.words + logHeaderWords(sizeof...(Args));
    ((storeLogValue(next, args), next += logValueSize(kLogTypeOf<Args>) / kLogWordSize), ...);
    return record;
}

// ---- Making one whose types are not ----

struct LogArgsBuilder {
    // A record under construction in the caller's buffer, which must be aligned to 4 bytes and no smaller.
    class VANTREL_API Impl0 {
    public:
        Impl0(void* buffer, std::size_t size);
        // Starts as a copy of `other`, or empty if that does not fit.
        Impl0(void* buffer, std::size_t size, const Impl0& other);
        Impl0(const Impl0&) = delete;
        Impl0& operator=(const Impl0&) = delete;

        // False, with the record unchanged, when it is full.
        template <typename T>
        bool append(const T& argument) {
            void* const place = makeRoom(kLogTypeOf<T>);
            if (place) storeLogValue(place, argument);
            return place != nullptr;
        }
        bool append(const wchar_t* text, std::size_t /*length*/) { return append(text); }

        // Appends what the format takes from the list, up to `maxCount` arguments in all.
        void appendFromVaList(const char* format, std::va_list arguments, unsigned maxCount);

        const LogArgs& args() const { return *reinterpret_cast<const LogArgs*>(words_); }

    private:
        void* makeRoom(LogArgType type);

        std::uint32_t* const words_;
        const std::size_t capacity_;
        std::size_t used_ = 1;
    };

    // With its own buffer, for any kCount arguments.
    template <unsigned kCount>
    class Impl : private PackedLogArgs<logHeaderWords(kCount) + std::size_t{2} * kCount>, public Impl0 {
    public:
        Impl() : Impl0(this->words, sizeof this->words) {}
        Impl(const Impl& other) : Impl0(this->words, sizeof this->words, other) {}
        Impl(const char* format, std::va_list arguments) : Impl() {
            appendFromVaList(format, arguments, kCount);
        }

        using Impl0::args;
    };

    template <unsigned kCount>
    using Impl2 = Impl<kCount>;

    // Packs the first 64 arguments that a printf would take from the list.
    static Impl<64> createFromVaList(const char* format, std::va_list arguments) {
        return {format, arguments};
    }
};

}  // namespace internal
}  // namespace auf
