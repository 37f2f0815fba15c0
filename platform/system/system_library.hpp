// Entry points that not every version of Windows has.
//
// Each optional library gets a struct of function pointers, which a test may also fill by itself:
//
//     if (g_library.load(L"avrt.dll", {{"AvSetMmThreadPriority", g_api.setPriority}})) ...
#pragma once

#include <windows.h>

#include <initializer_list>
#include <span>

#include "qel/api.hpp"

namespace qel::internal {

// The name of an exported function, and the pointer that is to hold its address.
class EntryPoint {
public:
    template <typename Function>
    EntryPoint(const char* name, Function*& pointer) : name_(name), pointer_(static_cast<void*>(&pointer)) {}

    // Nulls the pointer if `module` is null or lacks the function.
    bool find(HMODULE module) const;

private:
    const char* name_;
    void* pointer_;
};

// Finds functions in a library that every process has loaded. Unless all are there, all become null.
bool findEntryPoints(const wchar_t* library, std::initializer_list<EntryPoint> entryPoints);

// A library from the system's folder, so never a namesake from the host's or the current one. It has no
// destructor, as a static one would run where no library may be unloaded.
class SystemLibrary {
public:
    enum class LoadResult { kLoaded, kAbsent, kIncomplete };

    // Unless the library and all the functions are there, it stays unloaded and all become null.
    bool load(const wchar_t* name, std::initializer_list<EntryPoint> entryPoints) {
        return loadTelling(name, entryPoints) == LoadResult::kLoaded;
    }

    // The same, telling also whether it was the library or one of its functions that was missing.
    LoadResult loadTelling(const wchar_t* name, std::initializer_list<EntryPoint> entryPoints);

    // The owner first nulls the entry points.
    void unload();

private:
    HMODULE module_ = nullptr;
};

}  // namespace qel::internal
