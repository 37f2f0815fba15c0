// File-system paths, and the folders that the library keeps its files in.
//
//     qel::Path path;
//     if (qel::pathInitFromLocation(path, qel::PL_APP_DATA_DIR) == qel::FE_NONE &&
//         path.appendComp("logs") && path.appendComp("today", "txt")) {
//         open(path.stringValue());
//     }
//
// A path is UTF-16 with "\" separators inside, and UTF-8 to its users. Any thread may use a path of its
// own. One that several threads share must not change, and must have its UTF-8 form (stringValue) made
// before it is shared, since that is kept in the path.
#pragma once

#include <cstddef>

#include "qel/api.hpp"
#include "qel/file_error.hpp"

namespace qel {

// A path that is built up one component at a time and handed to the file functions.
class VANTREL_API Path {
public:
    // Empty: no text at all.
    Path() = default;
    // A copy has the text and the appended components, but builds its UTF-8 form anew when asked.
    Path(const Path& other);
    Path& operator=(const Path& other);
    ~Path();

    // Starts the path again from a whole UTF-16 text, from which no component can be removed. False for
    // null or an empty text, or when there is no memory; the path is then unchanged.
    bool initFromPath(const wchar_t* text);

    // Appends "\" and `name`, and "." and `ext` unless that is null or empty. False, with the path
    // unchanged, when the path is empty, `name` is null or empty, either holds one of < > : " / \ | *
    // or is not UTF-8, or there is no memory.
    bool appendComp(const char* name, const char* ext = nullptr);

    // Removes the last component that appendComp added. False if there is none.
    bool deleteLastComp();

    // The path in UTF-8, null for an empty one. It stays valid until the path changes or goes. A text
    // that cannot be converted is fatal (it came from the system, or through appendComp).
    const char* stringValue() const;

    // Points into stringValue(): behind its last "\" or "/", or behind the last "." of that component
    // (an empty text when it has none). Null for an empty path.
    const char* fileName() const;
    const char* fileExt() const;

    // The path as the system takes it; null for an empty one.
    const wchar_t* wideValue() const { return text_; }
    bool isGood() const { return text_ != nullptr; }

    // Makes the path empty.
    void reset();

private:
    bool reserve(std::size_t length);
    void dropCache() const;

    wchar_t* text_ = nullptr;
    unsigned capacity_ = 0;  // characters, not counting the terminator
    int componentsAppended_ = 0;
    mutable char* utf8Cache_ = nullptr;
    int baseLength_ = 0;
    mutable int utf8Length_ = 0;
};

// The same as the members above. pathFromFilename starts a path from a whole UTF-8 text.
VANTREL_API bool pathFromFilename(Path& path, const char* utf8);
VANTREL_API bool pathAppendComponent(Path& path, const char* name, const char* ext);
VANTREL_API bool pathRemoveLastComponent(Path& path);
VANTREL_API const char* pathStringValue(const Path& path);
VANTREL_API const char* pathFileName(const Path& path);
VANTREL_API const char* pathFileExt(const Path& path);
VANTREL_API void pathReset(Path& path);

// Whether both are the same text, case included; two empty paths are equal.
VANTREL_API bool pathEquals(const Path& a, const Path& b);
VANTREL_API bool operator==(const Path& a, const Path& b);

// A well-known folder. Only the addresses of the tags below count.
struct PathLocation {
    char tag;
};

extern VANTREL_API const PathLocation PL_APP_DATA_DIR;      // the user's roaming folder, then "Orvane"
extern VANTREL_API const PathLocation PL_TEMP_DIR;          // the system's temporary folder, then "Orvane"
extern VANTREL_API const PathLocation PL_CURRENT_DIR;       // "."
extern VANTREL_API const PathLocation PL_INSTALLATION_DIR;  // the host's executable's folder
extern VANTREL_API const PathLocation PL_SECURE_DIR;        // not available: FE_NOT_FOUND

// Sets `path` to the folder and creates it with its missing parents. A folder that the process can neither
// read nor write is logged; the result is still FE_NONE, except for PL_TEMP_DIR, which falls back to
// "Orvane\Temp" in the user's roaming folder. Fails with FE_OTHER when the system names no folder, with
// the error of its creation, and with FE_NOT_FOUND, leaving the path unchanged, for an unknown location.
VANTREL_API FileError pathInitFromLocation(Path& path, const PathLocation& location);

}  // namespace qel
