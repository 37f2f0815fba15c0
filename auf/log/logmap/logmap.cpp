/*
 * Reads, merges and writes tables that lead from a log key to its format string and source
 * locations. Reading goes from paths through folders and files down to lines, whose entries gather
 * in a scratch map. That map is merged into the caller's at the end, so a failed read leaves the
 * caller's map as it was. Conflicts are found while adding: a key can gather many locations but
 * has one format. Writing builds the whole text in memory before the file is opened.
 */
#include "auf/log/logmap.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "auf/lifecycle/log.hpp"
#include "auf/log/logmap/logmap_text.hpp"
#include "platform/files/link.hpp"
#include "platform/files/write_all.hpp"
#include "qel/file.hpp"
#include "qel/pii.hpp"

namespace auf {
namespace {

constexpr std::size_t kReadBlock = 4096;
constexpr std::string_view kLogmapExtension = "logmap";

void reportConflict(unsigned key, const LogInfo& known, const LogInfo& added) {
    std::printf("Format strings are different for same key: %d. '%s' vs '%s'\n", static_cast<int>(key),
                known.format.c_str(), added.format.c_str());
}

// The same format with other locations is no conflict, since locations can be merged. The result
// is null then, and also when the key is new.
const LogInfo* conflictOf(const logmap_t& logmap, unsigned key, const LogInfo& info) {
    const auto found = logmap.find(key);
    return found != logmap.end() && found->second.format != info.format ? &found->second : nullptr;
}

// The sorted union of both.
void addLocations(std::vector<LogInfo::SourceLocation>& to,
                  const std::vector<LogInfo::SourceLocation>& from) {
    to.insert(to.end(), from.begin(), from.end());
    // unique drops only equal neighbours, so the sort has to come first.
    std::sort(to.begin(), to.end());
    to.erase(std::unique(to.begin(), to.end()), to.end());
}

// kInvalidFile, with the reason logged, when the file cannot be opened.
void* open(const qel::Path& file, int foa) {
    qel::FileError error;
    void* const handle = qel::fileOpen(file, qel::FS_SHARED_FILE, foa, error);
    if (handle == qel::kInvalidFile) {
        AUF_LOG(g_aufLog, LL_Warning, "Could not open logmap file: %s",
                qel::PiiOmittedString(file.stringValue()));
    }
    return handle;
}

// Calls `consume` with each line of the file but empty ones, without its "\r"s. False, with the reason
// logged, when the file cannot be read to its end.
template <typename Consume>
bool forEachLine(const qel::Path& file, Consume consume) {
    void* const handle = open(file, qel::FOM_OPEN_EXISTING | qel::FOA_READONLY);
    if (handle == qel::kInvalidFile) return false;
    std::string text;
    char block[kReadBlock];
    int read;
    // The whole file is gathered before it is split, so a line that crosses the end of a block is
    // not cut. After the loop, read is 0 at the end of the file or a negated error number.
    while ((read = qel::fileRead(handle, block, sizeof block)) > 0) {
        text.append(block, static_cast<std::size_t>(read));
    }
    qel::fileClose(handle);
    // A file that could not be read to its end may have lost entries, or have cut one.
    if (read < 0) {
        AUF_LOG(g_aufLog, LL_Warning, "Failed to read logmap file, err: %d", -read);
        return false;
    }

    std::erase(text, '\r');
    for (std::string_view rest = text; !rest.empty();) {
        // A last line without "\n" counts too. For "a\n\nb" the ends are 1, 0 and 1, which gives
        // "a", an empty line that is skipped, and "b".
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        if (end != 0 && !consume(std::string(rest.substr(0, end)))) return false;
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return true;
}

// The first line that does not parse, or that conflicts, stops the file, while the entries before
// it stay in logmap. The callers therefore pass a map that can be thrown away.
bool readFile(logmap_t& logmap, const qel::Path& file, unsigned flags) {
    return forEachLine(file, [&](const std::string& line) {
        unsigned key = 0;
        LogInfo info;
        if (const char* const failure = internal::logmap::parseLine(line, flags, key, info)) {
            std::printf("%s\nCannot parse line %s\n", failure, line.c_str());
            return false;
        }
        return logLogmapAdd(logmap, key, info);
    });
}

bool readFolder(logmap_t& logmap, const qel::Path& folder, unsigned flags) {
    AUF_LOG(g_aufLog, LL_Trace, "logReadLogmapDir(%s)", qel::PiiOmittedString(folder.stringValue()));
    qel::FileError error = qel::FE_NOT_FOUND;
    qel::OpaqueOpenDir* const dir = qel::directoryOpen(folder, error);
    // A folder to which access is denied is passed over as if it were empty; another failure to
    // open one fails the whole read.
    if (!dir) return error == qel::FE_ACCESS_DENIED;

    bool good = true;
    const char* name;
    qel::Stat stat;
    while (good && qel::directoryRead(dir, error, &name, &stat)) {
        if ((flags & kLogmapSkipHidden) != 0 && name[0] == '.') continue;
        qel::Path entry = folder;
        if (!entry.appendComp(name)) {
            good = false;
        } else if (stat.kind == qel::kStatDirectory) {
            // A linked folder can lead back to one that is being read, so only folders themselves are walked.
            good = qel::internal::pathIsLink(entry) || readFolder(logmap, entry, flags);
        } else if (std::string_view(entry.fileExt()) == kLogmapExtension) {
            // Files with another extension are passed over without failing. This holds for files
            // found in folders; one that the caller names directly is read whatever its extension.
            good = readFile(logmap, entry, flags);
        }
    }
    // The loop ends in the same way when the folder has no more entries and when reading it fails,
    // and error tells the two apart.
    good = good && error == qel::FE_NONE;
    qel::directoryClose(dir);
    return good;
}

// Writes all of `text`; false, with the reason logged, when that fails.
bool writeFile(const qel::Path& file, std::string_view text) {
    void* const handle = open(file, qel::FOM_CREATE_ALWAYS | qel::FOA_WRITEONLY);
    if (handle == qel::kInvalidFile) return false;
    int failure = 0;
    const bool written = qel::internal::fileWriteAll(handle, text, failure);
    // Closed before the outcome is looked at, so that a failed write does not leave the file open.
    qel::fileClose(handle);
    if (failure < 0) {
        AUF_LOG(g_aufLog, LL_Warning, "Failed to write logmap file: %s err: %d",
                qel::PiiOmittedString(file.stringValue()), -failure);
    } else if (!written) {
        AUF_LOG(g_aufLog, LL_Warning, "Failed to write logmap file: %s",
                qel::PiiOmittedString(file.stringValue()));
    }
    return written;
}

}  // namespace

bool logLogmapAdd(logmap_t& logmap, const LogInfo& info) {
    // The key is computed from the format, so adding the same format again reaches the same entry
    // and merges the locations.
    return logLogmapAdd(logmap, internal::logmap::keyOfFormat(info.format), info);
}

bool logLogmapAdd(logmap_t& logmap, unsigned key, const LogInfo& info) {
    // An existing entry is left alone here, so the first format under a key stays and a different
    // one is turned down. Adding "Hi" at a.cpp:3, and then "Hi" at a.cpp:3 and b.cpp:7, gives one
    // entry with two locations.
    const auto [entry, added] = logmap.try_emplace(key, info);
    if (added) return true;
    if (entry->second.format != info.format) {
        reportConflict(key, entry->second, info);
        return false;
    }
    addLocations(entry->second.locations, info.locations);
    return true;
}

bool logLogmapAdd(logmap_t& to, const logmap_t& from) {
    // Conflicts are looked for in a pass of their own, so that the target map either gets all the
    // entries or is not touched.
    for (const auto& [key, info] : from) {
        if (const LogInfo* const known = conflictOf(to, key, info)) {
            reportConflict(key, *known, info);
            return false;
        }
    }
    // The results need no check, because the pass above has ruled out conflicts and a key occurs
    // once in a logmap.
    for (const auto& [key, info] : from) logLogmapAdd(to, key, info);
    return true;
}

bool logParseLogmapLine(unsigned& key, LogInfo& info, const std::string& line) {
    // On failure, key and info can already hold what was read before the place that did not fit.
    const char* const failure = internal::logmap::parseLine(line, kLogmapAll, key, info);
    if (failure) std::printf("%s\n", failure);
    return !failure;
}

bool logParseLogmapLine(LogInfo& info, const std::string& line) {
    unsigned key;
    return logParseLogmapLine(key, info, line);
}

bool logReadLogmap(logmap_t& logmap, const qel::Path& file, unsigned flags) {
    logmap_t read;
    return readFile(read, file, flags) && logLogmapAdd(logmap, read);
}

bool logReadLogmap(logmap_t& logmap, const std::vector<qel::Path>& paths, unsigned flags) {
    AUF_LOG(g_aufLog, LL_Trace, "logReadLogmap()");
    // Shared by the paths, so a conflict between two of them shows up while reading, and one with
    // the caller's entries in the merge at the end.
    logmap_t read;
    for (const qel::Path& path : paths) {
        AUF_LOG(g_aufLog, LL_Trace, "logReadLogmap(%s)", qel::PiiOmittedString(path.stringValue()));
        qel::Stat stat;
        // A path that cannot be looked up fails the whole read, and what earlier paths gave is
        // dropped with the scratch map.
        if (qel::pathStat(path, stat) != qel::FE_NONE) return false;
        const bool good =
            stat.kind == qel::kStatDirectory ? readFolder(read, path, flags) : readFile(read, path, flags);
        if (!good) return false;
    }
    return logLogmapAdd(logmap, read);
}

bool logWriteLogmap(const logmap_t& logmap, const qel::Path& file) {
    return logWriteLogmap(logmap, file, kLogmapSourceLines);
}

bool logWriteLogmap(const logmap_t& logmap, const qel::Path& file, unsigned flags) {
    std::string text;
    for (const auto& [key, info] : logmap) {
        internal::logmap::appendLine(text, key, info, flags);
        text += '\n';
    }
    return writeFile(file, text);
}

bool logWriteLogmapCpp(const logmap_t& logmap, const std::string& function, const qel::Path& file) {
    return logWriteLogmapCpp(logmap, function, file, kLogmapSourceLines);
}

bool logWriteLogmapCpp(const logmap_t& logmap, const std::string& function, const qel::Path& file,
                       unsigned flags) {
    return writeFile(file, internal::logmap::cppSource(logmap, function, flags));
}

}  // namespace auf
