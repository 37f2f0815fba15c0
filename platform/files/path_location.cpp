/*
 * Turns a location constant into a path to a folder that exists. pathInitFromLocation recognises
 * the location by the address of its constant, has a helper write the folder's text into a fixed
 * MAX_PATH buffer, and hands that buffer to initFolder, which fills the path and creates the
 * directory. The temp location must also be readable and writable, and moves to a folder under the
 * application data when the system's temp folder is not.
 */
#include <windows.h>

#include <shlobj.h>

#include <cwchar>
#include <iterator>

#include "platform/core/log.hpp"
#include "platform/system/host_program.hpp"
#include "qel/file.hpp"
#include "qel/path.hpp"
#include "qel/pii.hpp"

namespace qel {
namespace {

using Folder = wchar_t[MAX_PATH];

bool append(Folder& folder, const wchar_t* suffix) {
    const std::size_t length = std::wcslen(folder);
    // Equality fails too, which keeps one element for the terminator: with 260 elements, a folder
    // of 252 and a suffix of 7 fit, while 253 and 7 do not and leave the folder unchanged.
    if (length + std::wcslen(suffix) >= std::size(folder)) return false;
    std::wcscat(folder, suffix);
    return true;
}

bool appDataFolder(Folder& folder, const wchar_t* suffix) {
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                                folder))) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "pathInitFromLocation: SHGetFolderPath failed, no PL_APP_DATA_DIR\n");
        return false;
    }
    return append(folder, suffix);
}

bool tempFolder(Folder& folder) {
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    // On success this is the length without the terminator. A length that reaches the buffer's
    // size is the room the system would have needed, and the buffer then holds no usable path.
    if (length == 0 || length >= std::size(folder)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "pathInitFromLocation: Can't get temp path\n");
        return false;
    }
    if (folder[length - 1] == L'\\') folder[length - 1] = L'\0';
    return append(folder, L"\\Orvane");
}

// Points the path at the folder and makes sure that it exists.
FileError initFolder(Path& path, const Folder& folder) {
    if (!path.initFromPath(folder)) return FE_OTHER;
    const FileError error = directoryCreateRecursive(path, 0);
    return error == FE_ALREADY_EXISTS ? FE_NONE : error;
}

// Takes the result of the helper that filled the folder, so that a buffer left unfilled is not
// read. Both can stand in one call because the folder goes by reference and is read only once the
// helper has returned.
FileError initFolder(Path& path, bool built, const Folder& folder) {
    return built ? initFolder(path, folder) : FE_OTHER;
}

bool isReadWritable(const Path& path) { return pathIsReadWritable(path) == FE_NONE; }

FileError initTempFolder(Path& path) {
    Folder folder;
    FileError error = initFolder(path, tempFolder(folder), folder);
    // Only denied access or a folder that fails the access check leads on to the fallback. Any
    // other error, such as the FE_OTHER of a temp path that could not be built, goes straight to
    // the caller.
    if (error != FE_NONE && error != FE_ACCESS_DENIED) return error;
    if (error == FE_NONE && isReadWritable(path)) return FE_NONE;

    Path fallback;
    Folder fallbackFolder;
    error = initFolder(fallback, appDataFolder(fallbackFolder, L"\\Orvane\\Temp"), fallbackFolder);
    if (error == FE_NONE && !isReadWritable(fallback)) error = FE_ACCESS_DENIED;
    if (error == FE_NONE) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "WARNING: pathInitFromLocation(PL_TEMP_DIR): No r/w access to system-provided temp path %s; "
                "using fallback %s\n",
                PiiOmittedString(path.stringValue()), PiiOmittedString(fallback.stringValue()));
    }
    path = fallback;
    return error;
}

}  // namespace

// These constants are told apart by address alone, so a copy of one is an unknown location to
// pathInitFromLocation.
constinit const PathLocation PL_APP_DATA_DIR = {};
constinit const PathLocation PL_TEMP_DIR = {};
constinit const PathLocation PL_CURRENT_DIR = {};
constinit const PathLocation PL_INSTALLATION_DIR = {};
constinit const PathLocation PL_SECURE_DIR = {};

FileError pathInitFromLocation(Path& path, const PathLocation& location) {
    Folder folder = L".";
    FileError error = FE_NONE;
    if (&location == &PL_APP_DATA_DIR) {
        error = initFolder(path, appDataFolder(folder, L"\\Orvane"), folder);
        // Missing access is only logged here: the caller still gets FE_NONE and the path, unlike
        // with the temp location.
        if (error == FE_NONE && !isReadWritable(path)) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "qel::pathInitFromLocation(p, PL_APP_DATA_DIR): No r/w access to %s.\n",
                    PiiOmittedString(path.stringValue()));
        }
    } else if (&location == &PL_CURRENT_DIR) {
        error = initFolder(path, folder);
        if (error == FE_NONE && !isReadWritable(path)) {
            AUF_LOG(g_qelLog, auf::LL_Debug4,
                    "qel::pathInitFromLocation(p, PL_CURRENT_DIR): No r/w access to %s.\n",
                    PiiOmittedString(path.stringValue()));
        }
    } else if (&location == &PL_INSTALLATION_DIR) {
        error = initFolder(path, internal::hostProgramFolder(folder), folder);
    } else if (&location == &PL_TEMP_DIR) {
        error = initTempFolder(path);
    } else {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::pathInitFromLocation: Unknown location %p passed", &location);
        error = FE_NOT_FOUND;
    }
    return error;
}

}  // namespace qel
