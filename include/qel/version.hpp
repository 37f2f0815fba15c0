// The version of the library that these headers belong to.
#pragma once

// Macros, because the DLL's version resource is compiled from them too.
#define VANTREL_VERSION_MAJOR 18
#define VANTREL_VERSION_MINOR 46
