// Links in the file system, for code that walks folders and must not be led in circles.
#pragma once

#include "qel/path.hpp"

namespace qel::internal {

// Whether the path is a symbolic link or a junction, rather than the file or folder itself.
bool pathIsLink(const Path& path);

}  // namespace qel::internal
