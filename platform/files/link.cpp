#include "platform/files/link.hpp"

#include <windows.h>

namespace qel::internal {

bool pathIsLink(const Path& path) {
    if (!path.isGood()) return false;
    const DWORD attributes = GetFileAttributesW(path.wideValue());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace qel::internal
