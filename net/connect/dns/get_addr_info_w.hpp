// The wide-character lookup functions of Winsock, which systems before Windows XP SP2 lack. Without them
// the resolvers fall back to the narrow getaddrinfo family, which every Winsock 2 has.
#pragma once

#include <winsock2.h>

#include <ws2tcpip.h>

#include "platform/system/system_library.hpp"

namespace vtnet::priv {

// The three entry points, usable only all together. A resolver operation holds one for its life, so the
// library stays loaded while a lookup of the operation may run. Move-only: the library is freed once.
//
// A test may fill the pointers itself (and set `usable`), or leave the wrapper empty to have the narrow
// functions used.
struct GetAddrInfoWWrapper {
    GetAddrInfoWWrapper() = default;
    GetAddrInfoWWrapper(GetAddrInfoWWrapper&& other) noexcept;
    GetAddrInfoWWrapper& operator=(GetAddrInfoWWrapper&&) = delete;
    ~GetAddrInfoWWrapper();

    // Loads them from the system's Ws2_32.dll; logs which part was missing when the result is not usable.
    static GetAddrInfoWWrapper load();

    decltype(&::GetAddrInfoW) getAddrInfoW = nullptr;
    decltype(&::FreeAddrInfoW) freeAddrInfoW = nullptr;
    decltype(&::GetNameInfoW) getNameInfoW = nullptr;
    // All three were found.
    bool usable = false;

private:
    qel::internal::SystemLibrary library_;
};

}  // namespace vtnet::priv
