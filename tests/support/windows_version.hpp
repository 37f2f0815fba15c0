// Makes the child processes of a test program believe that they run on another version of Windows, by Wine's
// per-program setting: "winxp" (on x64 "winxp64", which networking probes as IPv4 only), "win7", "win10".
// The system reads the setting when a process starts, so it takes effect in children alone.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace test {

// The name of Windows XP for this program's kind of process.
inline constexpr const wchar_t* kWindowsXp = sizeof(void*) == 8 ? L"winxp64" : L"winxp";

class PretendWindowsVersion {
public:
    explicit PretendWindowsVersion(const std::wstring& version) {
        wchar_t program[MAX_PATH];
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        key_ += std::filesystem::path(program).filename().wstring();
        const DWORD bytes = static_cast<DWORD>(version.size() + 1) * DWORD{sizeof(wchar_t)};
        RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), L"Version", REG_SZ, version.c_str(), bytes);
    }
    ~PretendWindowsVersion() { RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str()); }
    PretendWindowsVersion(const PretendWindowsVersion&) = delete;
    PretendWindowsVersion& operator=(const PretendWindowsVersion&) = delete;

private:
    std::wstring key_ = L"Software\\Wine\\AppDefaults\\";
};

}  // namespace test
