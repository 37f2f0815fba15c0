// Where the tests of the file layer find the user's folders, without the library's help.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <filesystem>

#include "qel/path.hpp"

namespace test {

// The user's roaming folder, which the test run gives each program of its own.
inline std::filesystem::path appDataFolder() {
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder);
    return folder;
}

inline std::filesystem::path configFile() {
    return appDataFolder() / L"Orvane" / L"Vantrel" / L"vantrel.conf";
}

// Gives the file or folder a security descriptor whose list grants nobody anything.
inline bool denyEveryone(const std::filesystem::path& path) {
    SECURITY_DESCRIPTOR descriptor;
    ACL acl;
    return InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           InitializeAcl(&acl, sizeof acl, ACL_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor, TRUE, &acl, FALSE) &&
           SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, &descriptor);
}

inline std::filesystem::path fsPath(const qel::Path& path) { return path.wideValue(); }

inline qel::Path qelPath(const std::filesystem::path& path) {
    qel::Path result;
    result.initFromPath(path.c_str());
    return result;
}

}  // namespace test
