#include <map>

#include "platform/core/log.hpp"
#include "platform/files/file_layer.hpp"
#include "platform/sync/mutex.hpp"
#include "qel/atomic.hpp"
#include "qel/backtrace.hpp"
#include "qel/sync.hpp"

namespace qel {
namespace {

constexpr char kSeparator[] = "=================================================================\n";

WinMutex g_idMutex;
unsigned g_nextId = 1;
std::map<void*, unsigned> g_ids;  // ordered by handle, which is how they are reported

}  // namespace

bool g_debugOpenFileHandles = false;
bool g_countOpenFileHandles = false;
volatile int priv::g_openFileHandles = 0;

void internal::startOpenFileIds() {
    if (g_debugOpenFileHandles) mutexCreate(g_idMutex, false, "qel::g_openFileIdMutex");
}

void internal::stopOpenFileIds() {
    if (g_debugOpenFileHandles) mutexDestroy(g_idMutex);
}

void internal::noteFileOpened(HANDLE file) {
    atomicAddI(&priv::g_openFileHandles, 1);
    if (!g_debugOpenFileHandles) return;
    const internal::WinMutexLock lock(g_idMutex);
    const unsigned id = g_nextId++;
    AUF_LOG(g_qelLog, auf::LL_Debug4, "%s", kSeparator);
    AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::fileOpen() ID [%u]\n", id);
    logBackTraceInfo();
    AUF_LOG(g_qelLog, auf::LL_Debug4, "%s", kSeparator);
    g_ids[file] = id;
}

void internal::noteFileClosed(HANDLE file) {
    atomicAddI(&priv::g_openFileHandles, -1);
    if (!g_debugOpenFileHandles) return;
    const internal::WinMutexLock lock(g_idMutex);
    g_ids.erase(file);
}

void traceFileOpenIDs() {
    if (!g_debugOpenFileHandles) return;
    const internal::WinMutexLock lock(g_idMutex);
    if (g_ids.empty()) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::traceFileOpenIDs() no open file handles.\n");
        return;
    }
    AUF_LOG(g_qelLog, auf::LL_Debug4, "%s", kSeparator);
    AUF_LOG(g_qelLog, auf::LL_Debug4, "IDs of qel::fileOpen() calls that leaked file handles:\n");
    for (const auto& [file, id] : g_ids) AUF_LOG(g_qelLog, auf::LL_Debug4, "[%u] ", id);
    AUF_LOG(g_qelLog, auf::LL_Debug4, "\n");
    AUF_LOG(g_qelLog, auf::LL_Debug4, "%s", kSeparator);
}

void fileStop() {
    internal::stopOpenFileIds();
    if (!g_countOpenFileHandles) return;
    if (const int open = priv::g_openFileHandles; open != 0) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::fileStop: %d leaked handles", open);
    } else {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::fileStop: no handle leaks");
    }
}

void priv::filePlatformInit() {}
void priv::filePlatformFinish() {}

}  // namespace qel
