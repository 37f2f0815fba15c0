// Points the functions that a module imports elsewhere, by the names it imports them by.
#pragma once

#include <windows.h>

namespace test {

// Given an imported name and the function that its slot holds now, returns the function to hold instead, or
// nullptr to leave the slot as it is.
using ImportRedirection = void* (*)(const char* name, void* current);

// Applies `redirection` to every function that `module` imports by name, and returns how many slots it
// changed. Other threads may call through a slot meanwhile: each is replaced whole.
int redirectImports(HMODULE module, ImportRedirection redirection);

}  // namespace test
