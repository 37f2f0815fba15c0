// What the parts of the file layer share.
#pragma once

#include <windows.h>

#include "qel/file.hpp"

namespace qel::internal {

// With `sharingViolation`, a sharing violation is FE_SHARING_VIOLATION rather than FE_ACCESS_DENIED.
FileError fileErrorFrom(DWORD systemError, bool sharingViolation = false);
inline FileError lastFileError() { return fileErrorFrom(GetLastError()); }

// From the system's attributes and size: a folder's size is left as it was.
inline void fillStat(Stat& stat, DWORD attributes, DWORD sizeHigh, DWORD sizeLow) {
    stat.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kStatDirectory : kStatFile;
    if (stat.kind == kStatFile) stat.size = static_cast<std::int64_t>(sizeHigh) << 32 | sizeLow;
}

// Every handle that the layer opens for its callers is counted from its open to its close, and with
// g_debugOpenFileHandles given an ID.
void noteFileOpened(HANDLE file);
void noteFileClosed(HANDLE file);

// Between the library's start and stop, with g_debugOpenFileHandles.
void startOpenFileIds();
void stopOpenFileIds();

// Writes the file's "Zone.Identifier" stream; a failure is only remembered.
void tagAsDownloaded(const Path& path);

}  // namespace qel::internal
