// The multimedia class scheduler, which came with Vista.
#pragma once

#include <windows.h>

#include "qel/api.hpp"

namespace qel::internal {

struct AvrtApi {
    BOOL(WINAPI* setPriority)(HANDLE task, int priority);
    HANDLE(WINAPI* setCharacteristics)(const char* taskName, DWORD* taskIndex);
    BOOL(WINAPI* revertCharacteristics)(HANDLE task);

    bool isPresent() const { return setPriority != nullptr; }
};

extern AvrtApi g_avrt;

void startMultimediaScheduling();
void stopMultimediaScheduling();

}  // namespace qel::internal
