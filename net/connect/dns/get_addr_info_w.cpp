#include "net/connect/dns/get_addr_info_w.hpp"

#include <utility>

#include "net/connect/dns/log.hpp"

namespace vtnet::priv {

using qel::internal::SystemLibrary;

GetAddrInfoWWrapper::GetAddrInfoWWrapper(GetAddrInfoWWrapper&& other) noexcept
    : getAddrInfoW(std::exchange(other.getAddrInfoW, nullptr)),
      freeAddrInfoW(std::exchange(other.freeAddrInfoW, nullptr)),
      getNameInfoW(std::exchange(other.getNameInfoW, nullptr)),
      usable(std::exchange(other.usable, false)),
      library_(std::exchange(other.library_, SystemLibrary())) {}

GetAddrInfoWWrapper::~GetAddrInfoWWrapper() {
    usable = false;
    getAddrInfoW = nullptr;
    freeAddrInfoW = nullptr;
    getNameInfoW = nullptr;
    library_.unload();
}

GetAddrInfoWWrapper GetAddrInfoWWrapper::load() {
    GetAddrInfoWWrapper wrapper;
    switch (wrapper.library_.loadTelling(L"Ws2_32.dll", {{"GetAddrInfoW", wrapper.getAddrInfoW},
                                                         {"FreeAddrInfoW", wrapper.freeAddrInfoW},
                                                         {"GetNameInfoW", wrapper.getNameInfoW}})) {
    case SystemLibrary::LoadResult::kLoaded: wrapper.usable = true; break;
    case SystemLibrary::LoadResult::kAbsent:
        AUF_LOG(internal::g_getAddrInfoWLog, auf::LL_Debug4,
                "vtnet::priv::GetAddrInfoWWrapper(): Loading Ws2_32.dll failed");
        break;
    case SystemLibrary::LoadResult::kIncomplete:
        AUF_LOG(internal::g_getAddrInfoWLog, auf::LL_Debug4,
                "vtnet::priv::GetAddrInfoWHandle(): Missing functions in Ws2_32.dll");
        break;
    }
    return wrapper;
}

}  // namespace vtnet::priv
