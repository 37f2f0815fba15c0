// Plain callbacks that are given the log's lines as text, for hosts that are older than appenders.
//
//     void show(const char* text, const AufLogLineMetadata* metadata, void* window) { ... }
//     void* hook = aufLogHookInstallEx(show, window);
//     ...
//     aufLogHookRemove(hook);
//
// A hook is an appender (auf/log/appender.hpp) that is not lock-free: it is called one line at a time, on the
// log thread, or on the logging thread while there is none. Its lines are rendered without a date or a source
// location. From DEBUG4 on, it is given every component's lines whatever their level.
#pragma once

#include "auf/log/appender.hpp"
#include "auf/log/legacy.hpp"

// For each line: its thread, its time, its facility and its text.
using AufLogHookCallback = void (*)(unsigned threadId, const qel::HidingSystemTime& localTimestamp,
                                    unsigned facility, const char* text, void* userData);
// For each line: its text and its record. Both are null for a flush.
using AufLogHookCallbackEx = void (*)(const char* text, const AufLogLineMetadata* metadata, void* userData);

extern "C" {

// How many hooks aufLogHookInstall and aufLogHookInstallEx have installed and aufLogHookRemove has not yet
// removed.
extern VANTREL_API std::atomic<int> g_aufLogNumHooks;

// Install a hook for the lines of every component, before the library starts or while it runs; lines reach
// it once logging has started. They return its handle, or null on failure. Any thread may call them.
VANTREL_API void* aufLogHookInstall(AufLogHookCallback callback, void* userData);
VANTREL_API void* aufLogHookInstallEx(AufLogHookCallbackEx callback, void* userData);

// On return the hook is called no more, unless this is called from a hook, whose call then still ends. A
// null handle does nothing.
VANTREL_API void aufLogHookRemove(void* hook);

// A callback for aufLogHookInstallEx that prints aufLogLineExample's text to standard output and flushes it.
// It does not read its user data.
VANTREL_API void aufLogHookStdout(const char* text, const AufLogLineMetadata* metadata, void* userData);

// The text of a hook, decorated as "12:34:56.789 T#4242 P.N text" with its time and its thread, and with its
// record's renderer or prefix, when it starts a line; a text that continues its thread's line comes back as
// it is. A null text gives "". The result stays valid until the next call: one hook at a time may use it.
VANTREL_API const char* aufLogLineExample(const char* text, const AufLogLineMetadata* metadata);

// Expands a compact trace record into text. 1 if it fits, 0 if `out` is too small (it then holds what
// fits), and -1 if the record is malformed (`out` then says why, after what was expanded before that).
VANTREL_API int aufLogLineExpand(char* out, unsigned outSize, const char* record, unsigned recordSize);

// A callback that logging's start calls last, and one that its stop calls first, each with its argument. At
// most one of each: installing fails while one is there, or with a null callback. Removing succeeds only
// with the callback and the argument that were installed. The host sets them before the library starts.
VANTREL_API bool aufLogStartHookInstall(void (*hook)(int), int argument);
VANTREL_API bool aufLogStartHookRemove(void (*hook)(int), int argument);
VANTREL_API bool aufLogStopHookInstall(void (*hook)(int), int argument);
VANTREL_API bool aufLogStopHookRemove(void (*hook)(int), int argument);

}  // extern "C"

namespace auf {

// A hook that is not installed, for LogFactory::addAppender.
VANTREL_API IntrusivePtr<ILogAppender> createLegacyLogHookWrapper(AufLogHookCallback callback,
                                                                  void* userData);
VANTREL_API IntrusivePtr<ILogAppender> createLegacyLogHookWrapper(AufLogHookCallbackEx callback,
                                                                  void* userData);

// Filters that give each line's record (ILogContext::legacyMetadata) a prefix, of at most 255 characters.
// Their texts are not copied.
//
// This one's is "text.name (0xaddress)" with the name and the address of the line's object; what is not
// known is left out, with its dot or its parentheses.
VANTREL_API IntrusivePtr<ILogFilter> createLegacyLogLineObjectNamePrefixInjector(const char* text);

// The parts of this one's prefix, in this order and joined by dots but for the address, which follows in
// parentheses: its text, the line's component, the name of the line's object, and the object's address.
enum LegacyLogLinePrefixParts : unsigned {
    kLegacyPrefixText = 1,
    kLegacyPrefixComponent = 2,
    kLegacyPrefixObjectName = 4,
    kLegacyPrefixObjectAddress = 8,
};
VANTREL_API IntrusivePtr<ILogFilter> createLegacyLogLinePrefixInjector(const char* text, unsigned parts);

}  // namespace auf
