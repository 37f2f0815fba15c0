#include "platform/files/config_store.hpp"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/core/log.hpp"
#include "platform/files/config_format.hpp"
#include "platform/files/file_layer.hpp"
#include "platform/files/temporary_file.hpp"
#include "platform/sync/mutex.hpp"
#include "qel/config.hpp"
#include "qel/file.hpp"
#include "qel/path.hpp"
#include "qel/sync.hpp"

namespace qel {
namespace {

using internal::ConfigEntries;

constexpr unsigned kReadChunk = 1024;

WinMutex g_mutex;
ConfigEntries g_entries;

// The folder "Orvane\Vantrel" in the user's roaming folder, which may not exist yet.
bool storeFolder(Path& folder) {
    return pathInitFromLocation(folder, PL_APP_DATA_DIR) == FE_NONE && folder.appendComp("Vantrel");
}

Path storeFile(const Path& folder) {
    Path file = folder;
    file.appendComp("vantrel", "conf");
    return file;
}

bool load() {
    Path folder;
    if (!storeFolder(folder)) return false;
    FileError error = FE_NONE;
    void* const file = fileOpen(storeFile(folder), FS_SHARED_FILE, FOM_OPEN_EXISTING | FOA_READONLY, error);
    if (file == kInvalidFile) return false;

    ConfigEntries entries;
    internal::ConfigParser parser(entries);
    char chunk[kReadChunk];
    int read = 0;
    while ((read = fileRead(file, chunk, sizeof chunk)) > 0) {
        parser.feed({chunk, static_cast<std::size_t>(read)});
    }
    fileClose(file);
    if (read < 0) return false;  // Half a file is not what was saved.
    parser.finish();
    entries.merge(g_entries);  // The file's value wins; an entry that only memory has stays.
    g_entries = std::move(entries);
    return true;
}

bool save() {
    Path folder;
    if (!storeFolder(folder)) return false;
    const FileError error = directoryCreateRecursive(folder, 0);
    if (error != FE_NONE && error != FE_ALREADY_EXISTS) return false;
    internal::TemporaryFile temporary(storeFile(folder));
    return temporary.write(internal::writeConfig(g_entries)) && temporary.commit();
}

}  // namespace

void internal::startConfigStore() {
    mutexCreate(g_mutex, false, "qel.configuration");
    configLoad();
}

bool configLoad() {
    const internal::WinMutexLock lock(g_mutex);
    return load();
}

bool configSave() {
    const internal::WinMutexLock lock(g_mutex);
    return save();
}

void configStop() {
    {
        const internal::WinMutexLock lock(g_mutex);
        save();
        g_entries.clear();
    }
    mutexDestroy(g_mutex);
}

bool configGetString(const std::string& key, std::string& value) {
    const internal::WinMutexLock lock(g_mutex);
    const auto entry = g_entries.find(key);
    if (entry == g_entries.end()) return false;
    value = entry->second;
    return true;
}

bool configSetString(const std::string& key, const std::string& value) {
    if (!internal::isStorableKey(key) || !internal::isStorableValue(value)) {
        AUF_LOG(g_qelLog, auf::LL_Warning,
                "qel::configSetString: refused a key or value with a line break or \"=\"");
        return false;
    }
    const internal::WinMutexLock lock(g_mutex);
    g_entries.insert_or_assign(key, value);
    return true;
}

namespace {

template <typename Value, typename Parse>
bool getParsed(const std::string& key, Value& value, Parse parse) {
    std::string text;
    return configGetString(key, text) && parse(text, value);
}

}  // namespace

bool configGetUnsigned(const std::string& key, unsigned& value) {
    return getParsed(key, value, [](std::string_view text, unsigned& out) {
        return internal::parseConfigNumber(text, out);
    });
}

bool configGetInt64(const std::string& key, std::int64_t& value) {
    return getParsed(key, value, [](std::string_view text, std::int64_t& out) {
        return internal::parseConfigNumber(text, out);
    });
}

bool configGetBool(const std::string& key, bool& value) {
    return getParsed(key, value, internal::parseConfigBool);
}

void configSetInt64(const std::string& key, std::int64_t value) {
    configSetString(key, std::to_string(value));
}

}  // namespace qel
