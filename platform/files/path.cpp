#include "qel/path.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <utility>

#include "platform/core/fatal.hpp"
#include "platform/core/log.hpp"
#include "platform/core/owned.hpp"
#include "platform/files/text_conversion.hpp"
#include "qel/memory.hpp"
#include "qel/pii.hpp"

namespace qel {

static_assert(sizeof(Path) == 2 * sizeof(void*) + 4 * sizeof(int), "the fields of the public record");

namespace {

constexpr unsigned kFirstBufferSize = 32;
// Longer texts could not count their buffer's doubled size in bytes, or its capacity in an unsigned.
constexpr std::size_t kMostCharacters = std::min<std::size_t>(SIZE_MAX / sizeof(wchar_t), UINT_MAX) / 4;
constexpr std::string_view kRefusedInComponent = "<>:\"/\\|*";

bool isComponent(const char* text) {
    return std::string_view(text).find_first_of(kRefusedInComponent) == std::string_view::npos;
}

wchar_t* copyText(const wchar_t* text, std::size_t length) {
    auto* const copy = static_cast<wchar_t*>(memMalloc((length + 1) * sizeof(wchar_t)));
    if (copy) std::wmemcpy(copy, text, length + 1);
    return copy;
}

}  // namespace

Path::Path(const Path& other)
    : componentsAppended_(other.componentsAppended_), baseLength_(other.baseLength_) {
    if (!other.text_) return;
    const std::size_t length = std::wcslen(other.text_);
    text_ = copyText(other.text_, length);
    capacity_ = text_ ? static_cast<unsigned>(length) : 0;
}

Path& Path::operator=(const Path& other) {
    if (this == &other) return *this;
    Path copy(other);
    reset();
    text_ = std::exchange(copy.text_, nullptr);
    capacity_ = copy.capacity_;
    componentsAppended_ = copy.componentsAppended_;
    baseLength_ = copy.baseLength_;
    return *this;
}

Path::~Path() { reset(); }

void Path::reset() {
    dropCache();
    memFree(text_);
    text_ = nullptr;
    capacity_ = 0;
    componentsAppended_ = 0;
    baseLength_ = 0;
}

void Path::dropCache() const {
    memFree(utf8Cache_);
    utf8Cache_ = nullptr;
    utf8Length_ = 0;
}

bool Path::reserve(std::size_t length) {
    if (capacity_ >= length) return true;
    if (length >= kMostCharacters) return false;
    std::size_t size = text_ ? capacity_ + 1 : kFirstBufferSize;
    while (size < length + 1) size *= 2;
    void* const grown = memRealloc(text_, size * sizeof(wchar_t));
    if (!grown) return false;
    text_ = static_cast<wchar_t*>(grown);
    capacity_ = static_cast<unsigned>(size - 1);
    return true;
}

bool Path::initFromPath(const wchar_t* text) {
    if (!text || *text == L'\0') return false;
    const std::size_t length = std::wcslen(text);
    if (!reserve(length)) return false;
    std::wmemmove(text_, text, length + 1);  // The text may be our own.
    baseLength_ = static_cast<int>(length);
    componentsAppended_ = 0;
    dropCache();
    return true;
}

bool Path::appendComp(const char* name, const char* ext) {
    if (!text_ || !name || *name == '\0' || !isComponent(name)) return false;
    const bool hasExt = ext && *ext != '\0';
    if (hasExt && !isComponent(ext)) return false;

    const std::size_t length = std::wcslen(text_);
    const std::size_t bound = length + 1 + std::strlen(name) + (hasExt ? 1 + std::strlen(ext) : 0);
    if (!reserve(bound)) return false;
    wchar_t* cursor = text_ + length;
    const auto room = [&] { return std::size_t{capacity_} + 1 - static_cast<std::size_t>(cursor - text_); };
    const auto append = [&](wchar_t separator, const char* part) {
        *cursor++ = separator;
        const std::size_t written = internal::inplaceConvert(cursor, room(), part);
        cursor += written;
        return written != 0;
    };

    if (!append(L'\\', name)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "Path::appendComp: Unable to convert component %s",
                PiiOmittedString(name));
    } else if (hasExt && !append(L'.', ext)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "Path::appendComp: Unable to convert extension %s", ext);
    } else {
        ++componentsAppended_;
        dropCache();
        return true;
    }
    text_[length] = L'\0';
    return false;
}

bool Path::deleteLastComp() {
    if (!text_ || componentsAppended_ == 0) return false;
    *std::wcsrchr(text_, L'\\') = L'\0';
    --componentsAppended_;
    dropCache();
    return true;
}

const char* Path::stringValue() const {
    if (!text_) return nullptr;
    if (!utf8Cache_) {
        int size = 0;
        utf8Cache_ = internal::createConvertedString(text_, size);
        if (!utf8Cache_) {
            VANTREL_FATAL(g_qelLog, kTextConversionFailed,
                          "Path::stringValue: Impossible to get converted path value.");
        }
        utf8Length_ = size - 1;
    }
    return utf8Cache_;
}

const char* Path::fileName() const {
    const char* const text = stringValue();
    if (!text) return nullptr;
    const std::string_view view(text, static_cast<std::size_t>(utf8Length_));
    const std::size_t separator = view.find_last_of("\\/");
    return separator == std::string_view::npos ? text : text + separator + 1;
}

const char* Path::fileExt() const {
    const char* const name = fileName();
    if (!name) return nullptr;
    const char* const dot = std::strrchr(name, '.');
    return dot ? dot + 1 : name + std::strlen(name);
}

bool pathFromFilename(Path& path, const char* utf8) {
    if (!utf8) return false;
    const int length = internal::conversionLength(utf8);
    if (length == 0) return false;
    const auto size = static_cast<std::size_t>(length);
    const internal::OwnedMemory<wchar_t> text(static_cast<wchar_t*>(memMalloc(size * sizeof(wchar_t))));
    return text && internal::inplaceConvert(text.get(), size, utf8) != 0 && path.initFromPath(text.get());
}

bool pathAppendComponent(Path& path, const char* name, const char* ext) { return path.appendComp(name, ext); }
bool pathRemoveLastComponent(Path& path) { return path.deleteLastComp(); }
const char* pathStringValue(const Path& path) { return path.stringValue(); }
const char* pathFileName(const Path& path) { return path.fileName(); }
const char* pathFileExt(const Path& path) { return path.fileExt(); }
void pathReset(Path& path) { path.reset(); }

// The same as comparing the UTF-8 forms, but for names with a lone surrogate, which share one UTF-8 form.
bool pathEquals(const Path& a, const Path& b) {
    const wchar_t* const first = a.wideValue();
    const wchar_t* const second = b.wideValue();
    if (!first || !second) return first == second;
    return std::wcscmp(first, second) == 0;
}

bool operator==(const Path& a, const Path& b) { return pathEquals(a, b); }

}  // namespace qel
