// Where the host's program lies.
#pragma once

#include <windows.h>

#include <cwchar>

#include "qel/api.hpp"

namespace qel::internal {

// The folder of the process's executable, without a separator at its end. False when the system gives no
// name that fits, or one without a folder.
inline bool hostProgramFolder(wchar_t (&folder)[MAX_PATH]) {
    const DWORD length = GetModuleFileNameW(nullptr, folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    wchar_t* const separator = std::wcsrchr(folder, L'\\');
    if (!separator) return false;
    *separator = L'\0';
    return true;
}

}  // namespace qel::internal
