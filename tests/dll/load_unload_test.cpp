// A host that loads vantrel.dll at run time, as a plug-in loader does, and unloads it again. This program
// calls nothing of the library directly, so the DLL is loaded only when a test asks, and the entry points
// come from its export table.
#include <windows.h>
#include <winsock2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "auf/lifecycle.hpp"
#include "auf/log/plain.h"
#include "tests/support/process.hpp"

namespace {

// The DLL, loaded for as long as this exists.
class Library {
public:
    Library() = default;
    ~Library() {
        FreeLibrary(module_);
        EXPECT_EQ(GetModuleHandleW(L"vantrel.dll"), nullptr) << "Something holds the DLL.";
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const { return module_ != nullptr; }

    // An entry point by its exported name, as the declaration `T` has it.
    template <typename T>
    T entry(const char* name) const {
        const FARPROC address = GetProcAddress(module_, name);
        if (!address) ADD_FAILURE() << "vantrel.dll does not export " << name;
        return std::bit_cast<T>(address);
    }

    // Starts the library as auf::init() does, logs a line through the plain functions and stops again.
    void startLogAndStop() const {
        const auto init = entry<decltype(&auf::initInternal)>("_ZN7auf_v183auf12initInternalEjj");
        const auto stop = entry<decltype(&auf::stopInternal)>("_ZN7auf_v183auf12stopInternalEv");
        const auto isEnabled =
            entry<decltype(&auf_logcomponent_isenabled_LL_Warning)>("auf_logcomponent_isenabled_LL_Warning");
        const auto log = entry<decltype(&auf_internal_log_LL_Warning)>("auf_internal_log_LL_Warning");
        ASSERT_TRUE(init && stop && isEnabled && log);

        ASSERT_TRUE(init(auf::ThreadRef::kStandardTransport | auf::ThreadRef::kWakeEvent,
                         auf::kDefaultRealtimeSizeL2));
        EXPECT_GT(test::threadCount(), 1);
        // The descriptor keeps the component that it makes, which goes with the DLL: one for each load. With
        // no appender the line is not enabled, and the call without a test still packs its arguments.
        AufLogComponentDescriptor component = {nullptr, "loader", "The loading host", 1};
        EXPECT_EQ(isEnabled(&component), 0);
        EXPECT_NE(component.component, nullptr);
        log(&component, 1, "Loaded at %p", static_cast<const void*>(module_));
        stop();
        EXPECT_EQ(test::threadCount(), 1) << "A thread of the library outlived its stop.";
    }

private:
    const HMODULE module_ = LoadLibraryW(L"vantrel.dll");
};

TEST(LoadUnload, RoundsOfLoadStartStopUnloadLeaveNoThreadAndNoHandle) {
    test::expectCyclesLeaveNothing(5, [] {
        const Library library;
        ASSERT_TRUE(library.loaded());
        library.startLogAndStop();
    });
}

// The system's libraries that vantrel.dll imports, which keep handles and threads of their own once loaded.
void loadTheSystemsLibraries() {
    const HMODULE image = LoadLibraryExW(L"vantrel.dll", nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(image, nullptr);
    const auto* base = reinterpret_cast<const char*>(image);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    std::vector<std::string> names;
    for (const auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
             base + headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
         import->Name != 0; ++import) {
        names.emplace_back(base + import->Name);
    }
    // A later LoadLibrary would find the image without its imports.
    FreeLibrary(image);
    for (const std::string& name : names) ASSERT_NE(LoadLibraryA(name.c_str()), nullptr) << name;
}

std::vector<ULONG_PTR> openHandles() {
    std::vector<ULONG_PTR> handles;
    for (ULONG_PTR value = 4; value < 4096; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) handles.push_back(value);
    }
    return handles;
}

// Every file and folder below the working folder and the user's application-data folders. The profile's own
// folder and its temporary folder are shared by every program of a test run, so this program takes a
// temporary folder of its own inside the working folder instead (see useOwnTemporaryFolder).
std::set<std::filesystem::path> files() {
    std::set<std::filesystem::path> found;
    std::vector<std::filesystem::path> roots = {std::filesystem::current_path()};
    for (const char* variable : {"APPDATA", "LOCALAPPDATA"}) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment's variables meanwhile
        if (const char* folder = std::getenv(variable)) roots.emplace_back(folder);
    }
    for (const std::filesystem::path& root : roots) {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            found.insert(it->path());
        }
    }
    return found;
}

// Where the system puts temporary files for this process from now on.
void useOwnTemporaryFolder() {
    const std::filesystem::path folder = std::filesystem::current_path() / "temp";
    std::filesystem::create_directory(folder);
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
}

TEST(LoadUnload, LoadingAloneStartsNothingAndOpensNothing) {
    useOwnTemporaryFolder();
    loadTheSystemsLibraries();
    const int threads = test::threadCount();
    const std::vector<ULONG_PTR> handles = openHandles();
    const std::set<std::filesystem::path> before = files();

    const Library library;
    ASSERT_TRUE(library.loaded());
    EXPECT_EQ(test::threadCount(), threads);
    EXPECT_EQ(openHandles(), handles);
    EXPECT_EQ(files(), before);
    // Winsock has not been started for the process.
    const auto cleanUp =
        std::bit_cast<int(WINAPI*)()>(GetProcAddress(GetModuleHandleW(L"ws2_32.dll"), "WSACleanup"));
    ASSERT_NE(cleanUp, nullptr);
    EXPECT_NE(cleanUp(), 0);
    EXPECT_EQ(GetLastError(), DWORD{WSANOTINITIALISED});
}

}  // namespace
