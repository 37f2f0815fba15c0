#include <windows.h>

#include <cwchar>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

#include "platform/core/log.hpp"
#include "platform/core/owned.hpp"
#include "platform/files/file_layer.hpp"
#include "platform/files/text_conversion.hpp"
#include "qel/clock.hpp"
#include "qel/pii.hpp"

namespace qel {

struct OpaqueOpenDir {
    WIN32_FIND_DATAW entry;
    HANDLE find = INVALID_HANDLE_VALUE;
    internal::OwnedMemory<char> name;
    wchar_t pattern[MAX_PATH];  // the folder, then "\*"
};

namespace {

constexpr int kCreateAttempts = 3;
constexpr unsigned kLastAttemptDelayUs = 100'000;
constexpr wchar_t kEverything[] = L"\\*";

bool isDotOrDotDot(const wchar_t* name) {
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

// Moves to the next entry but "." and "..", and returns FE_NONE with `found` false at the end.
FileError advance(OpaqueOpenDir& dir, bool& found) {
    do {
        if (dir.find == INVALID_HANDLE_VALUE) {
            dir.find = FindFirstFileW(dir.pattern, &dir.entry);
            // A search that cannot start is an empty folder to the caller.
            found = dir.find != INVALID_HANDLE_VALUE;
            if (!found) return FE_NONE;
        } else if (!FindNextFileW(dir.find, &dir.entry)) {
            found = false;
            const DWORD error = GetLastError();
            return error == ERROR_NO_MORE_FILES ? FE_NONE : internal::fileErrorFrom(error);
        }
    } while (isDotOrDotDot(dir.entry.cFileName));
    found = true;
    return FE_NONE;
}

}  // namespace

FileError directoryCreate(const Path& path, int /*mode*/) {
    if (!path.isGood()) return FE_INVALID_ARGUMENT;
    for (int attempt = 1;; ++attempt) {
        if (CreateDirectoryW(path.wideValue(), nullptr)) return FE_NONE;
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            return internal::fileErrorFrom(error);
        }
        if (attempt == kCreateAttempts) return FE_ACCESS_DENIED;
        // A folder that is being deleted, or scanned, is often free again a moment later.
        if (attempt == kCreateAttempts - 1) sleep(kLastAttemptDelayUs);
    }
}

FileError directoryCreateRecursive(const Path& path, int mode) {
    if (!path.isGood()) return FE_INVALID_ARGUMENT;
    if (pathExists(path)) return FE_ALREADY_EXISTS;
    FileError error = directoryCreate(path, mode);
    if (error != FE_NOT_FOUND) return error;

    // Any parent, not only one that appendComp added: a location's folder may lack several.
    const std::wstring_view text(path.wideValue());
    const std::size_t separator = text.find_last_of(L"\\/");
    if (separator == std::wstring_view::npos || separator == 0) return FE_OTHER;
    const std::wstring parentText(text.substr(0, separator));
    Path parent;
    if (!parent.initFromPath(parentText.c_str())) return FE_OTHER;
    error = directoryCreateRecursive(parent, mode);
    if (error != FE_NONE && error != FE_ALREADY_EXISTS) return error;
    return directoryCreate(path, mode);
}

FileError directoryDelete(const Path& path) {
    if (!path.isGood()) return FE_INVALID_ARGUMENT;
    return RemoveDirectoryW(path.wideValue()) ? FE_NONE : internal::lastFileError();
}

OpaqueOpenDir* directoryOpen(const Path& path, FileError& error) {
    if (!path.isGood()) {
        error = FE_INVALID_ARGUMENT;
        return nullptr;
    }
    const DWORD attributes = GetFileAttributesW(path.wideValue());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return nullptr;
    const std::wstring_view folder(path.wideValue());
    if (folder.size() + std::size(kEverything) > MAX_PATH) {
        error = FE_INVALID_ARGUMENT;
        return nullptr;
    }
    auto* const dir = new (std::nothrow) OpaqueOpenDir;
    if (!dir) {
        error = FE_OTHER;
        return nullptr;
    }
    folder.copy(dir->pattern, folder.size());
    std::wmemcpy(dir->pattern + folder.size(), kEverything, std::size(kEverything));
    error = FE_NONE;
    return dir;
}

bool directoryRead(OpaqueOpenDir* dir, FileError& error, const char** name, Stat* stat) {
    if (!dir) {
        error = FE_INVALID_ARGUMENT;
        return false;
    }
    bool found = false;
    error = advance(*dir, found);
    if (!found) return false;

    int size = 0;
    dir->name.reset(internal::createConvertedString(dir->entry.cFileName, size));
    if (!dir->name) {
        error = FE_OTHER;
        return false;
    }
    if (name) *name = dir->name.get();
    if (stat) {
        internal::fillStat(*stat, dir->entry.dwFileAttributes, dir->entry.nFileSizeHigh,
                           dir->entry.nFileSizeLow);
    }
    return true;
}

void directoryClose(OpaqueOpenDir* dir) {
    if (!dir) return;
    if (dir->find != INVALID_HANDLE_VALUE) FindClose(dir->find);
    delete dir;
}

bool directoryFlush(OpaqueOpenDir* dir) {
    if (!dir) return false;
    std::wstring folder(dir->pattern);
    folder.resize(folder.size() - (std::size(kEverything) - 1));
    HANDLE const handle =
        CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        AUF_LOG(g_qelLog, auf::LL_Debug4, "directoryFlush: failed to open '%ls', error: %d",
                PiiOmittedString(folder.c_str()), error);
        return false;
    }
    internal::noteFileOpened(handle);
    const bool flushed = FlushFileBuffers(handle);
    if (!flushed) {
        const DWORD error = GetLastError();
        AUF_LOG(g_qelLog, auf::LL_Debug4, "directoryFlush: failed to flush '%ls', error: %d",
                PiiOmittedString(folder.c_str()), error);
    }
    internal::noteFileClosed(handle);
    CloseHandle(handle);
    return flushed;
}

}  // namespace qel
