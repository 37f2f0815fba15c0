// Logmaps: what is known about message keys, so that lines which carry only their key can be read.
//
// A logmap file has a line for each key: its eight hexadecimal digits, ':', the format as quoted text, and
// optionally, each after a ',', the source files as quoted text, each with ':' and its line:
//
//     0000002a:"Lost %u frames",".\\audio\\mixer.cpp":120
//
// None of these functions is thread-safe for the same logmap.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "auf/log/appender.hpp"

namespace qel {
class Path;
}

namespace auf {

// A logmap in memory, by message key.
using logmap_t = std::map<unsigned, LogInfo>;

// What reading, writing or filtering by a logmap takes in; they may be combined.
enum LogmapFlags : unsigned {
    kLogmapSourceFiles = 1,  // with the files of each key; written without their lines
    kLogmapSkipHidden = 2,   // a folder's entries whose names start with '.' are left out
    kLogmapSourceLines = 4,  // with the files and their lines
    kLogmapAll = 0xFFFFFFFF,
};

// Each returns false on a conflict, a key that is known with another format. That is printed on the standard
// output, and nothing is added. An entry whose key and format are known adds its locations.

// Under the key that the format hashes to.
VANTREL_API bool logLogmapAdd(logmap_t& logmap, const LogInfo& info);
VANTREL_API bool logLogmapAdd(logmap_t& logmap, unsigned key, const LogInfo& info);
// Every entry of `from`, or none if one conflicts.
VANTREL_API bool logLogmapAdd(logmap_t& to, const logmap_t& from);

// One line of a logmap file, with its locations. False, with the reason printed, when it does not parse.
VANTREL_API bool logParseLogmapLine(unsigned& key, LogInfo& info, const std::string& line);
VANTREL_API bool logParseLogmapLine(LogInfo& info, const std::string& line);

// Adds what a file holds, or what the files and folders (with the files below them that end in ".logmap")
// hold. Folders below them that are links are not walked. False, with nothing added, when one cannot be read
// or parsed, or conflicts.
VANTREL_API bool logReadLogmap(logmap_t& logmap, const qel::Path& file, unsigned flags);
VANTREL_API bool logReadLogmap(logmap_t& logmap, const std::vector<qel::Path>& paths, unsigned flags);

// Replaces the file. False only when it cannot be made or a write fails.
VANTREL_API bool logWriteLogmap(const logmap_t& logmap, const qel::Path& file);  // with kLogmapSourceLines
VANTREL_API bool logWriteLogmap(const logmap_t& logmap, const qel::Path& file, unsigned flags);

// A C++ file with the function, which may be in namespaces ("calls::logmap"), that returns the logmap. It
// includes "auf/log/logmap.hpp".
VANTREL_API bool logWriteLogmapCpp(const logmap_t& logmap, const std::string& function,
                                   const qel::Path& file);  // with kLogmapSourceLines
VANTREL_API bool logWriteLogmapCpp(const logmap_t& logmap, const std::string& function, const qel::Path& file,
                                   unsigned flags);

// A filter that gives lines without a format the one of their key, and answers for their source locations:
// with kLogmapSourceLines those of the key, with the line's own number where it has one; else a file
// "<unknown>" with that number. Its logmap does not change, so it may run in the lock-free chain. Null when
// the paths cannot be read.
VANTREL_API IntrusivePtr<ILogFilter> createLogmapFilter(const std::vector<qel::Path>& paths, unsigned flags);
VANTREL_API IntrusivePtr<ILogFilter> createLogmapFilter(const logmap_t& logmap);

}  // namespace auf
