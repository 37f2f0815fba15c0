// Windows asks before it runs or opens a file whose "Zone.Identifier" stream names the internet zone.
#include <windows.h>

#include <atomic>
#include <cwchar>
#include <iterator>
#include <string_view>

#include "platform/core/log.hpp"
#include "platform/files/file_layer.hpp"

namespace qel {
namespace {

constexpr wchar_t kStreamSuffix[] = L":Zone.Identifier";
constexpr std::string_view kInternetZone = "[ZoneTransfer]\r\nZoneId=3\r\n";

std::atomic<bool> g_taggedByUs = false;

// False when the name would be too long.
bool streamName(const Path& path, wchar_t (&name)[MAX_PATH + 1]) {
    const std::size_t length = std::wcslen(path.wideValue());
    if (length + std::size(kStreamSuffix) - 1 > MAX_PATH) return false;
    std::wmemcpy(name, path.wideValue(), length);
    std::wmemcpy(name + length, kStreamSuffix, std::size(kStreamSuffix));
    return true;
}

}  // namespace

void internal::tagAsDownloaded(const Path& path) {
    wchar_t name[MAX_PATH + 1];
    if (!streamName(path, name)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "fileOpen: adsName == NULL");
        g_taggedByUs = false;
        return;
    }
    HANDLE const stream = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    g_taggedByUs = stream != INVALID_HANDLE_VALUE;
    if (stream == INVALID_HANDLE_VALUE) return;
    noteFileOpened(stream);
    DWORD written = 0;
    WriteFile(stream, kInternetZone.data(), static_cast<DWORD>(kInternetZone.size()), &written, nullptr);
    noteFileClosed(stream);
    CloseHandle(stream);
}

int priv::checkFileTaggedAsDownloaded(const Path& path) {
    if (!g_taggedByUs) return 0;
    wchar_t name[MAX_PATH + 1];
    const bool exists =
        path.isGood() && streamName(path, name) && GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES;
    return exists ? 1 : -1;
}

}  // namespace qel
