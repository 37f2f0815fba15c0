/*
 * Wraps one Win32 TLS index as a slot that holds a pointer-sized integer for each thread. Failing
 * to get an index is reported as fatal, while a failed store is only logged.
 */
#include <windows.h>

#include <utility>

#include "platform/core/fatal.hpp"
#include "platform/core/log.hpp"
#include "qel/sync.hpp"

namespace qel::priv {

TLSEntry::TLSEntry() : index_(TlsAlloc()) {
    if (index_ == TLS_OUT_OF_INDEXES) {
        VANTREL_FATAL(g_qelLog, kOutOfSystemObjects, "TlsAlloc: TLS_OUT_OF_INDEXES\n");
    }
}

// The exchange leaves the invalid index behind, so the member stops naming a slot that the system
// may hand out again.
TLSEntry::~TLSEntry() { TlsFree(std::exchange(index_, TLS_OUT_OF_INDEXES)); }

std::intptr_t TLSEntry::get() const {
    // TlsGetValue clears the last error, which code after a log statement may still want.
    const DWORD lastError = GetLastError();
    void* const value = TlsGetValue(index_);
    SetLastError(lastError);
    return reinterpret_cast<std::intptr_t>(value);
}

void TLSEntry::set(std::intptr_t value) {
    if (!TlsSetValue(index_, reinterpret_cast<void*>(value))) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "TlsSetValue: error.\n");
    }
}

}  // namespace qel::priv
