// The library's own way to a binary log file.
#pragma once

#include "auf/log/core/options.hpp"

namespace qel {
class Path;
}

namespace auf::internal {

// What createBinaryFileLogAppender makes. A reversible stream can be read from its end: replay writes one to
// a temporary file to give a log newest first.
IntrusivePtr<ILogAppender> createBinaryFileLogAppender(const qel::Path& path, const LogOptionValues& options,
                                                       bool reversible);

}  // namespace auf::internal
