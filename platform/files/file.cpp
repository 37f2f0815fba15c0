#include "qel/file.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/core/log.hpp"
#include "platform/files/file_layer.hpp"
#include "platform/system/clock.hpp"

namespace qel {
namespace {

constexpr int kInvalidFoaBits = 0x400 | 0x800 | 0x1000;
constexpr int kReportedFoaBits = 0x1FE0;
constexpr unsigned kLastOpenMode = FOM_TRUNCATE_EXISTING;

struct OpenRequest {
    DWORD access = 0;
    DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
};

// Logs why the flags cannot be used, and returns FE_INVALID_ARGUMENT then.
FileError translate(FileSemantics semantics, int foa, OpenRequest& request) {
    const bool read = (foa & FOA_READONLY) != 0;
    const bool write = (foa & FOA_WRITEONLY) != 0;
    if (semantics == FS_EXCL_FILE) {
        request.sharing = 0;
        if (!read && !write) request.access = GENERIC_READ | GENERIC_WRITE;
    } else if (semantics == FS_EXCL_READABLE_FILE) {
        if (write) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "fileOpen: FS_EXCL_READABLE_FILE && (foa & FOA_WRITEONLY)");
            return FE_INVALID_ARGUMENT;
        }
        request.sharing = FILE_SHARE_WRITE;
    } else if (semantics == FS_EXCL_WRITABLE_FILE) {
        if (read) {
            AUF_LOG(g_qelLog, auf::LL_Debug4, "fileOpen: FS_EXCL_WRITABLE_FILE && (foa & FOA_READONLY)");
            return FE_INVALID_ARGUMENT;
        }
        request.sharing = FILE_SHARE_READ;
    }
    if ((foa & kInvalidFoaBits) != 0) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "fileOpen: !foaIsValid, foa=%u",
                static_cast<unsigned>(foa & kReportedFoaBits));
        return FE_INVALID_ARGUMENT;
    }
    if (read) request.access |= GENERIC_READ;
    if (write) request.access |= semantics == FS_APPEND_FILE ? FILE_APPEND_DATA : GENERIC_WRITE;
    if ((foa & FOA_WRITE_THROUGH) != 0) request.flags |= FILE_FLAG_WRITE_THROUGH;
    return FE_NONE;
}

bool isGood(void* file) { return file != kInvalidFile && file != nullptr; }

// A count above INT_MAX would read as an error; the caller reads or writes the rest next time.
DWORD countable(unsigned size) { return std::min(size, static_cast<unsigned>(INT_MAX)); }

std::int64_t seek(void* file, std::int64_t offset, SeekType origin) {
    if (!isGood(file) || origin < ST_BEGIN || origin > ST_END) return -FE_INVALID_ARGUMENT;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(file, distance, &position, static_cast<DWORD>(origin))) {
        return -internal::lastFileError();
    }
    return position.QuadPart;
}

int unixSecondsFrom(const FILETIME& time) {
    const int seconds = internal::unixSecondsFrom(
        {static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime});
    return seconds < 0 ? 0 : seconds;
}

}  // namespace

FileError internal::fileErrorFrom(DWORD systemError, bool sharingViolation) {
    switch (systemError) {
    case ERROR_SUCCESS: return FE_NONE;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return FE_NOT_FOUND;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return FE_ALREADY_EXISTS;
    case ERROR_DISK_FULL:
    case ERROR_END_OF_MEDIA:
    case ERROR_EOM_OVERFLOW: return FE_NO_SPACE;
    case ERROR_INVALID_DATA:
    case ERROR_INVALID_PARAMETER:
    case ERROR_FILENAME_EXCED_RANGE: return FE_INVALID_ARGUMENT;
    case ERROR_ACCESS_DENIED: return FE_ACCESS_DENIED;
    case ERROR_SHARING_VIOLATION: return sharingViolation ? FE_SHARING_VIOLATION : FE_ACCESS_DENIED;
    default: return FE_OTHER;
    }
}

void* fileOpen(const Path& path, FileSemantics semantics, int foa, FileError& error) {
    if (!path.isGood()) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "fileOpen: !path.isGood()");
        error = FE_INVALID_ARGUMENT;
        return kInvalidFile;
    }
    OpenRequest request;
    error = translate(semantics, foa, request);
    if (error != FE_NONE) return kInvalidFile;
    const auto mode = static_cast<unsigned>(foa & FOM_MODE_MASK);
    if (mode > kLastOpenMode) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "fileOpen: idx + FOM_CREATE_NEW > FOM_TRUNCATE_EXISTING, idx=%u",
                mode);
        error = FE_INVALID_ARGUMENT;
        return kInvalidFile;
    }

    HANDLE const file = CreateFileW(path.wideValue(), request.access, request.sharing, nullptr,
                                    mode + CREATE_NEW, request.flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD systemError = GetLastError();
        AUF_LOG(g_qelLog, auf::LL_Debug4, "fileOpen: !h.isGood(), error=%u", systemError);
        error = internal::fileErrorFrom(systemError, (foa & FOA_REPORT_SHARING_VIOLATION) != 0);
        return kInvalidFile;
    }
    internal::noteFileOpened(file);
    // Only now, so that a failed open leaves no stream behind, and a truncating one erases none.
    if ((foa & FOA_TAG_DOWNLOADED) != 0) internal::tagAsDownloaded(path);
    return file;
}

void fileClose(void* file) {
    if (!isGood(file)) return;
    internal::noteFileClosed(file);
    CloseHandle(file);
}

int fileRead(void* file, void* buffer, unsigned size) {
    if (!isGood(file)) return -FE_INVALID_ARGUMENT;
    DWORD read = 0;
    if (!ReadFile(file, buffer, countable(size), &read, nullptr)) return -internal::lastFileError();
    return static_cast<int>(read);
}

int fileWrite(void* file, const void* buffer, unsigned size) {
    if (!isGood(file)) return -FE_INVALID_ARGUMENT;
    DWORD written = 0;
    if (!WriteFile(file, buffer, countable(size), &written, nullptr)) return -internal::lastFileError();
    return static_cast<int>(written);
}

FileError fileSeek(void* file, std::int64_t offset, SeekType origin) {
    const std::int64_t position = seek(file, offset, origin);
    return position < 0 ? static_cast<FileError>(-position) : FE_NONE;
}

std::int64_t fileSeekNewReturned(void* file, std::int64_t offset, SeekType origin) {
    return seek(file, offset, origin);
}

std::int64_t fileTell(void* file) { return seek(file, 0, ST_CURRENT); }

std::int64_t fileSize(void* file) {
    if (!isGood(file)) return -FE_INVALID_ARGUMENT;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return -internal::lastFileError();
    return size.QuadPart;
}

FileError fileStat(void* file, Stat& stat) {
    if (!isGood(file)) return FE_INVALID_ARGUMENT;
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) return internal::lastFileError();
    internal::fillStat(stat, information.dwFileAttributes, information.nFileSizeHigh,
                       information.nFileSizeLow);
    return FE_NONE;
}

int fileModificationTime(void* file) {
    FILETIME written;
    if (!isGood(file) || !GetFileTime(file, nullptr, nullptr, &written)) return 0;
    return unixSecondsFrom(written);
}

bool fileSync(void* file) { return isGood(file) && FlushFileBuffers(file); }
bool fileFlush(void* file) { return fileSync(file); }
bool fileTruncate(void* file) { return isGood(file) && SetEndOfFile(file); }

FileError fileDelete(const Path& path) {
    if (!path.isGood()) return FE_INVALID_ARGUMENT;
    return DeleteFileW(path.wideValue()) ? FE_NONE : internal::lastFileError();
}

bool pathExists(const Path& path) {
    return path.isGood() && GetFileAttributesW(path.wideValue()) != INVALID_FILE_ATTRIBUTES;
}

FileError pathStat(const Path& path, Stat& stat) {
    if (!path.isGood()) return FE_INVALID_ARGUMENT;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.wideValue(), GetFileExInfoStandard, &data)) {
        return internal::lastFileError();
    }
    internal::fillStat(stat, data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
    return FE_NONE;
}

std::int64_t pathFileSize(const Path& path) {
    Stat stat = {kStatFile, 0};
    const FileError error = pathStat(path, stat);
    return error == FE_NONE ? stat.size : -error;
}

int pathModificationTime(const Path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path.isGood() || !GetFileAttributesExW(path.wideValue(), GetFileExInfoStandard, &data)) return 0;
    return unixSecondsFrom(data.ftLastWriteTime);
}

FileError pathRename(const Path& from, const Path& to) {
    if (!from.isGood() || !to.isGood()) return FE_INVALID_ARGUMENT;
    return MoveFileW(from.wideValue(), to.wideValue()) ? FE_NONE : internal::lastFileError();
}

FileError pathReplace(const Path& from, const Path& to) {
    if (!from.isGood() || !to.isGood()) return FE_INVALID_ARGUMENT;
    if (pathEquals(from, to)) return FE_NONE;
    return MoveFileExW(from.wideValue(), to.wideValue(), MOVEFILE_REPLACE_EXISTING)
               ? FE_NONE
               : internal::lastFileError();
}

}  // namespace qel
