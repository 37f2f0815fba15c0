#include "platform/sync/multimedia_scheduling.hpp"

#include "platform/core/log.hpp"
#include "platform/sync/thread_local.hpp"
#include "platform/system/system_library.hpp"
#include "qel/thread.hpp"

namespace qel {
namespace {

using internal::g_avrt;

internal::SystemLibrary g_library;
internal::ThreadLocal<HANDLE> g_task;

}  // namespace

constinit internal::AvrtApi internal::g_avrt = {};

void internal::startMultimediaScheduling() {
    if (!g_library.load(L"avrt.dll", {{"AvSetMmThreadPriority", g_avrt.setPriority},
                                      {"AvSetMmThreadCharacteristicsA", g_avrt.setCharacteristics},
                                      {"AvRevertMmThreadCharacteristics", g_avrt.revertCharacteristics}})) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "loading avrt.dll failed, no multimedia scheduling services will be available\n");
    }
}

void internal::stopMultimediaScheduling() {
    g_avrt = {};
    g_library.unload();
}

bool win::threadSetMmCharacteristics(const char* task) {
    if (!g_avrt.isPresent()) return false;
    DWORD index = 0;
    const HANDLE handle = g_avrt.setCharacteristics(task, &index);
    if (!handle) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "threadSetMmCharacteristics failed with error = %d\n",
                GetLastError());
        return false;
    }
    g_task.set(handle);
    return true;
}

bool win::threadSetMmPriority(int priority) {
    if (!g_avrt.isPresent()) return false;
    const HANDLE task = g_task.get();
    if (!task) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "threadSetMmPriority failed, no characteristics set\n");
        return false;
    }
    if (!g_avrt.setPriority(task, priority)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "threadSetMmPriority failed with error = %d\n", GetLastError());
        return false;
    }
    return true;
}

void win::threadRevokeMmCharacteristics() {
    const HANDLE task = g_task.get();
    if (!task || !g_avrt.isPresent()) return;
    if (g_avrt.revertCharacteristics(task)) {
        g_task.set(nullptr);
    } else {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "threadRevokeMmCharacteristics failed with error = %d\n",
                GetLastError());
    }
}

}  // namespace qel
