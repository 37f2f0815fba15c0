// Makes the child processes of a test program believe that they run on Windows XP, which networking probes as
// IPv4 only. The system reads the setting when a process starts, so it takes effect in children alone.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace test {

class PretendXp {
public:
    PretendXp() {
        wchar_t program[MAX_PATH];
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        key_ += std::filesystem::path(program).filename().wstring();
        RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), L"Version", REG_SZ, L"winxp64", sizeof L"winxp64");
    }
    ~PretendXp() { RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str()); }
    PretendXp(const PretendXp&) = delete;
    PretendXp& operator=(const PretendXp&) = delete;

private:
    std::wstring key_ = L"Software\\Wine\\AppDefaults\\";
};

}  // namespace test
