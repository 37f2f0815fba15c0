// The WinHTTP functions that automatic proxy discovery needs. The library loads "winhttp.dll" at run time.
#pragma once

#include <windows.h>

#include <winhttp.h>

#include "platform/system/system_library.hpp"
#include "qel/api.hpp"

namespace qel::internal {

struct WinHttpApi {
    // The basic set: all or none.
    decltype(&WinHttpGetIEProxyConfigForCurrentUser) getIEProxyConfigForCurrentUser = nullptr;
    decltype(&WinHttpGetProxyForUrl) getProxyForUrl = nullptr;
    decltype(&WinHttpOpen) open = nullptr;
    decltype(&WinHttpCloseHandle) closeHandle = nullptr;

    // The asynchronous resolver of newer systems: all or none.
    decltype(&WinHttpSetStatusCallback) setStatusCallback = nullptr;
    decltype(&WinHttpGetProxyForUrlEx) getProxyForUrlEx = nullptr;
    decltype(&WinHttpFreeProxyResult) freeProxyResult = nullptr;
    decltype(&WinHttpCreateProxyResolver) createProxyResolver = nullptr;
    decltype(&WinHttpGetProxyResult) getProxyResult = nullptr;

    // Cleared for good when a call of the set fails.
    bool basicUsable = false;
    bool resolverUsable = false;

    // Null for a table that a test filled.
    SystemLibrary library;
};

// When set, a new provider uses these entry points instead of loading "winhttp.dll". A test may leave a set
// null; the provider then goes without it.
extern const WinHttpApi* g_suppliedWinHttpApi;

}  // namespace qel::internal
