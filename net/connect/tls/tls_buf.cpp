#include <cstring>

#include "qel/memory.hpp"
#include "vtnet/tls.hpp"

namespace vtnet {

ITlsIO::~ITlsIO() = default;

void tlsBufInit(TlsBuf* buf) {
    if (buf) *buf = TlsBuf{nullptr, 0};
}

bool tlsBufAlloc(TlsBuf* buf, unsigned long len) {
    if (!buf) return false;
    // A block of its own even for no bytes, so that a filled buffer is never told apart by its pointer.
    auto* data = static_cast<std::uint8_t*>(qel::memMalloc(len == 0 ? 1 : len));
    if (!data) return false;
    std::memset(data, 0, len);
    *buf = TlsBuf{data, len};
    return true;
}

void tlsBufFree(TlsBuf* buf) {
    if (!buf) return;
    qel::memFree(buf->data);
    *buf = TlsBuf{nullptr, 0};
}

}  // namespace vtnet
