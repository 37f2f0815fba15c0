/*
 * Fills function pointers from a DLL, either one already loaded or one it loads from the system
 * folder, and keeps each request all or nothing. Both ways go through findAll; when that fails,
 * loadTelling() drops the module and tells which part was missing.
 */
#include "platform/system/system_library.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace qel::internal {
namespace {

bool findAll(HMODULE module, std::initializer_list<EntryPoint> entryPoints) {
    const bool found =
        std::ranges::all_of(entryPoints, [&](const EntryPoint& entry) { return entry.find(module); });
    // The search stopped at the first missing name, leaving earlier pointers set and later ones
    // untouched, so all are nulled here.
    if (!found) {
        for (const EntryPoint& entry : entryPoints) entry.find(nullptr);
    }
    return found;
}

HMODULE loadFromSystemFolder(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // Success gives the length without the terminator, but a buffer that is too small gives the
    // size needed, hence the upper check.
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const std::wstring path = std::wstring(folder, length) + L'\\' + name;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

bool EntryPoint::find(HMODULE module) const {
    const FARPROC address = module ? GetProcAddress(module, name_) : nullptr;
    std::memcpy(pointer_, static_cast<const void*>(&address), sizeof address);
    return address != nullptr;
}

bool findEntryPoints(const wchar_t* library, std::initializer_list<EntryPoint> entryPoints) {
    return findAll(GetModuleHandleW(library), entryPoints);
}

SystemLibrary::LoadResult SystemLibrary::loadTelling(const wchar_t* name,
                                                     std::initializer_list<EntryPoint> entryPoints) {
    module_ = loadFromSystemFolder(name);
    if (findAll(module_, entryPoints)) return LoadResult::kLoaded;
    // Noted first, because unload() resets module_.
    const bool found = module_ != nullptr;
    unload();
    return found ? LoadResult::kIncomplete : LoadResult::kAbsent;
}

void SystemLibrary::unload() {
    if (module_) FreeLibrary(std::exchange(module_, nullptr));
}

}  // namespace qel::internal
