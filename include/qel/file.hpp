// Files and folders, as the system's handles.
//
//     qel::FileError error;
//     const int foa = qel::FOM_OPEN_EXISTING | qel::FOA_READONLY;
//     void* file = qel::fileOpen(path, qel::FS_SHARED_FILE, foa, error);
//     if (file == qel::kInvalidFile) return error;
//     int read = qel::fileRead(file, buffer, sizeof buffer);
//     qel::fileClose(file);
//
// Any thread may call these. A handle's position is shared by everyone who uses it, so position-dependent
// calls on one handle must not overlap. Whoever opens a handle closes it with fileClose.
#pragma once

#include <cstdint>

#include "qel/api.hpp"
#include "qel/file_error.hpp"
#include "qel/path.hpp"

namespace qel {

// What fileOpen returns when it fails: INVALID_HANDLE_VALUE.
inline void* const kInvalidFile = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

// Who else may use the file while it is open. 2 works as FS_SHARED_FILE.
enum FileSemantics : int {
    FS_SHARED_FILE = 0,         // others may read and write
    FS_APPEND_FILE = 1,         // shared, and writing only appends
    FS_EXCL_FILE = 3,           // nobody else; read and write access unless either was asked for
    FS_EXCL_READABLE_FILE = 4,  // others may only write, so this handle may not
    FS_EXCL_WRITABLE_FILE = 5,  // others may only read, so this handle may not
};

// The flags of fileOpen: one open mode, or-ed with the access and options.
enum : int {
    FOM_CREATE_NEW = 0,         // fails with FE_ALREADY_EXISTS if the file exists
    FOM_CREATE_ALWAYS = 1,      // creates or truncates
    FOM_OPEN_EXISTING = 2,      // fails with FE_NOT_FOUND if it does not exist
    FOM_OPEN_ALWAYS = 3,        // opens or creates
    FOM_TRUNCATE_EXISTING = 4,  // truncates, and fails if it does not exist
    FOM_MODE_MASK = 0x1F,

    FOA_READONLY = 0x20,   // read access; with FOA_WRITEONLY, read and write access
    FOA_WRITEONLY = 0x40,  // write access
    FOA_WRITE_THROUGH = 0x80,
    // Marks the file as downloaded from the internet, in its "Zone.Identifier" stream.
    FOA_TAG_DOWNLOADED = 0x100,
    // Reports a sharing violation as FE_SHARING_VIOLATION rather than FE_ACCESS_DENIED.
    FOA_REPORT_SHARING_VIOLATION = 0x200,
};

enum SeekType : int {
    ST_BEGIN = 0,
    ST_CURRENT = 1,
    ST_END = 2,
};

struct Stat {
    int kind;           // kStatDirectory or kStatFile
    std::int64_t size;  // not set for a folder
};
inline constexpr int kStatFile = 0;
inline constexpr int kStatDirectory = 1;

// Opens a file; `foa` holds the open mode and the FOA flags. Returns kInvalidFile and the error when that
// fails, FE_INVALID_ARGUMENT for an empty path or flags that do not fit together. A downloaded tag that
// cannot be written does not fail the open.
VANTREL_API void* fileOpen(const Path& path, FileSemantics semantics, int foa, FileError& error);
// Ignores kInvalidFile.
VANTREL_API void fileClose(void* file);

// The bytes read (0 at the end of the file) or written, or -FileError. Either moves at most INT_MAX bytes
// at a time.
VANTREL_API int fileRead(void* file, void* buffer, unsigned size);
VANTREL_API int fileWrite(void* file, const void* buffer, unsigned size);

VANTREL_API FileError fileSeek(void* file, std::int64_t offset, SeekType origin);
// The new position, or -FileError; fileTell moves nothing.
VANTREL_API std::int64_t fileSeekNewReturned(void* file, std::int64_t offset, SeekType origin);
VANTREL_API std::int64_t fileTell(void* file);
// The size, or -FileError.
VANTREL_API std::int64_t fileSize(void* file);
VANTREL_API FileError fileStat(void* file, Stat& stat);
// The last write, in seconds since 1970; 0 when that is unknown.
VANTREL_API int fileModificationTime(void* file);
// Both write what the system still buffers to the disk.
VANTREL_API bool fileSync(void* file);
VANTREL_API bool fileFlush(void* file);
// Ends the file at the current position.
VANTREL_API bool fileTruncate(void* file);

VANTREL_API FileError fileDelete(const Path& path);

VANTREL_API bool pathExists(const Path& path);
VANTREL_API FileError pathStat(const Path& path, Stat& stat);
// The size, or -FileError.
VANTREL_API std::int64_t pathFileSize(const Path& path);
// The last write, in seconds since 1970; 0 when that is unknown.
VANTREL_API int pathModificationTime(const Path& path);
// Fails with FE_ALREADY_EXISTS when `to` exists.
VANTREL_API FileError pathRename(const Path& from, const Path& to);
// Replaces `to` if it exists; on one volume, in one step.
VANTREL_API FileError pathReplace(const Path& from, const Path& to);
// FE_NONE when this process may read and write the path, FE_ACCESS_DENIED when not, FE_OTHER when the
// system cannot tell.
VANTREL_API FileError pathIsReadWritable(const Path& path);

// Creates one folder; `mode` is not used. A folder that is busy is tried three times in 100 ms.
VANTREL_API FileError directoryCreate(const Path& path, int mode);
// Creates the folder and its missing parents. FE_ALREADY_EXISTS when it exists.
VANTREL_API FileError directoryCreateRecursive(const Path& path, int mode);
// Removes an empty folder.
VANTREL_API FileError directoryDelete(const Path& path);

// Reads the entries of a folder, but "." and "..", in the system's order.
//
//     qel::OpaqueOpenDir* dir = qel::directoryOpen(path, error);
//     const char* name;
//     while (qel::directoryRead(dir, error, &name, nullptr)) use(name);
//     qel::directoryClose(dir);
struct OpaqueOpenDir;

// Null with FE_INVALID_ARGUMENT for an empty path, and null with `error` untouched when the folder does not
// exist. The caller owns the result, and closes it with directoryClose.
VANTREL_API OpaqueOpenDir* directoryOpen(const Path& path, FileError& error);
// The next entry's name (UTF-8, valid until the next read or the close) and kind and size, where those
// pointers are not null. False at the end with FE_NONE, or with the error that ended the reading.
VANTREL_API bool directoryRead(OpaqueOpenDir* dir, FileError& error, const char** name, Stat* stat);
// Ignores null.
VANTREL_API void directoryClose(OpaqueOpenDir* dir);
// Writes the folder's own records to the disk.
VANTREL_API bool directoryFlush(OpaqueOpenDir* dir);

// Set before the library starts, and not changed while it runs: whether each fileOpen gets an ID, logged with
// the opening thread's backtrace, that traceFileOpenIDs reports while the handle stays open.
extern VANTREL_API bool g_debugOpenFileHandles;
// Whether stopping the library logs the number of handles still open.
extern VANTREL_API bool g_countOpenFileHandles;

// With g_debugOpenFileHandles, logs the IDs of the handles that are open.
VANTREL_API void traceFileOpenIDs();

// What stopping the library does for files; the host does not call it.
VANTREL_API void fileStop();

namespace priv {

// The handles that fileOpen and directoryFlush opened and that are not closed yet.
extern VANTREL_API volatile int g_openFileHandles;

// 0 when this process has written no downloaded tag (or the last one failed); otherwise 1 when the file
// has its "Zone.Identifier" stream, and -1 when not.
VANTREL_API int checkFileTaggedAsDownloaded(const Path& path);

// Nothing to do: the file layer starts and stops with the library.
VANTREL_API void filePlatformInit();
VANTREL_API void filePlatformFinish();

}  // namespace priv
}  // namespace qel
