// The functions of the system's quality-of-service service ("qwave.dll"), declared here because the
// compiler's own header for them does not compile.
#pragma once

#include <winsock2.h>

#include "qel/api.hpp"

namespace qel::internal {

struct QosVersion {
    USHORT major;
    USHORT minor;
};

enum QosTrafficType : int {
    kQosBestEffort = 0,
    kQosBackground = 1,
    kQosExcellentEffort = 2,
    kQosAudioVideo = 3,
    kQosVoice = 4,
    kQosControl = 5,
};

using QosFlowId = UINT32;

// The flow keeps its traffic type, whatever the network does.
inline constexpr DWORD kQosNonAdaptiveFlow = 0x00000002;

// All three are there, or none.
struct QwaveApi {
    BOOL(WINAPI* createHandle)(QosVersion* version, HANDLE* handle);
    BOOL(WINAPI* addSocketToFlow)(HANDLE handle, SOCKET socket, sockaddr* destination, QosTrafficType type,
                                  DWORD flags, QosFlowId* flow);
    BOOL(WINAPI* closeHandle)(HANDLE handle);
};

// When set, these functions are used instead of loading "qwave.dll".
extern const QwaveApi* g_suppliedQwaveApi;

}  // namespace qel::internal
