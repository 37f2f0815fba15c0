#include "net/reactor/power_event_manager.hpp"

#include <atomic>
#include <bit>
#include <cstdint>
#include <utility>

#include "apal/power_event_manager.hpp"
#include "apal/windows_reactor.hpp"
#include "auf/lifecycle/log.hpp"

namespace apal {

const internal::PowerApi* internal::g_suppliedPowerApi = nullptr;

namespace {

using auf::PowerEvent;
using auf::PowerSourceEvent;

constinit auf::LogSubComponent g_powerEventLog(&auf::g_aufLog, "WindowsPowerEventManager");

constexpr UINT kPowerBroadcast = WM_POWERBROADCAST;
constexpr DWORD kNotifyWindowHandle = 0;  // DEVICE_NOTIFY_WINDOW_HANDLE
constexpr BYTE kOnBattery = 0;
constexpr BYTE kOnAC = 1;

using RegisterSuspendResume = HANDLE(WINAPI*)(HANDLE recipient, DWORD flags);
using UnregisterSuspendResume = BOOL(WINAPI*)(HANDLE registration);

// Calls `use` with the function of that name in user32.dll, which systems before Windows 8 lack, and gives
// its result; false when the function is missing.
template <typename Function, typename Use>
bool withUser32Function(const char* name, Use use) {
    const wchar_t* const library = L"user32.dll";
    const HMODULE module = LoadLibraryW(library);
    if (!module) {
        AUF_LOG(auf::g_aufLog, auf::LL_Debug4, "LoadLibrary failed; name='%ls', error=%d", library,
                static_cast<int>(GetLastError()));
        return false;
    }
    bool used = false;
    if (const FARPROC function = GetProcAddress(module, name)) {
        used = use(std::bit_cast<Function>(function));
    } else {
        AUF_LOG(auf::g_aufLog, auf::LL_Debug4, "GetProcAddress failed; name='%s', error=%d", name,
                static_cast<int>(GetLastError()));
    }
    if (!FreeLibrary(module)) {
        AUF_LOG(auf::g_aufLog, auf::LL_Debug4, "FreeLibrary failed; error=%d",
                static_cast<int>(GetLastError()));
    }
    return used;
}

bool readPowerStatus(SYSTEM_POWER_STATUS& status) {
    const auto* const supplied = internal::g_suppliedPowerApi;
    return (supplied ? supplied->getSystemPowerStatus(&status) : GetSystemPowerStatus(&status)) != FALSE;
}

// Null when the system has no such notification or refuses it.
HANDLE registerSuspendResumeNotification(HWND window) {
    HANDLE registration = nullptr;
    const auto call = [&](RegisterSuspendResume function) {
        registration = function(window, kNotifyWindowHandle);
        if (!registration) {
            AUF_LOG(auf::g_aufLog, auf::LL_Debug4, "RegisterSuspendResumeNotification failed; error=%d",
                    static_cast<int>(GetLastError()));
        }
        return registration != nullptr;
    };
    if (const auto* const supplied = internal::g_suppliedPowerApi) {
        if (supplied->registerSuspendResumeNotification) call(supplied->registerSuspendResumeNotification);
    } else {
        withUser32Function<RegisterSuspendResume>("RegisterSuspendResumeNotification", call);
    }
    return registration;
}

void unregisterSuspendResumeNotification(HANDLE registration) {
    const auto call = [&](UnregisterSuspendResume function) {
        if (function(registration)) return true;
        AUF_LOG(auf::g_aufLog, auf::LL_Debug4, "UnregisterSuspendResumeNotification failed; error=%d",
                static_cast<int>(GetLastError()));
        return false;
    };
    if (const auto* const supplied = internal::g_suppliedPowerApi) {
        if (supplied->unregisterSuspendResumeNotification)
            call(supplied->unregisterSuspendResumeNotification);
    } else {
        withUser32Function<UnregisterSuspendResume>("UnregisterSuspendResumeNotification", call);
    }
}

// A delegate of the window-message reactor for the power broadcasts. The reactor's registration holds it
// until `stop`.
class WindowsPowerEventManager final : public PowerEventManager,
                                       public IWindowsReactorDelegate,
                                       public auf::Object {
public:
    WindowsPowerEventManager(PowerCallback power, PowerSourceCallback sourceChanged)
        : power_(power), powerSource_(sourceChanged), reactor_(getWindowsReactor()) {
        AUF_LOG_OBJECT(g_powerEventLog, this, auf::LL_Trace, "WindowsPowerEventManager::ctor");
        slot_ = reactor_->registerMessage(auf::IntrusivePtr<IWindowsReactorDelegate>(this), kPowerBroadcast);
        suspendNotification_ = registerSuspendResumeNotification(static_cast<HWND>(reactor_->handle()));
        if (!suspendNotification_) {
            AUF_LOG(auf::g_aufLog, auf::LL_Debug4,
                    "Cannot register for Connected Standby power notifications");
        }
    }

    ~WindowsPowerEventManager() override {
        AUF_LOG_OBJECT(g_powerEventLog, this, auf::LL_Trace, "WindowsPowerEventManager::dtor");
        stop();
    }

    PowerSourceEvent powerSource() override {
        SYSTEM_POWER_STATUS status;
        if (!readPowerStatus(status)) return PowerSourceEvent::kUndetermined;
        switch (status.ACLineStatus) {
        case kOnBattery: return PowerSourceEvent::kBattery;
        case kOnAC: return PowerSourceEvent::kAC;
        default: return PowerSourceEvent::kUndetermined;
        }
    }

    bool isGood() override { return true; }

    void stop() override {
        AUF_LOG_OBJECT(g_powerEventLog, this, auf::LL_Trace, "WindowsPowerEventManager::stop");
        if (const HANDLE registration = std::exchange(suspendNotification_, nullptr)) {
            unregisterSuspendResumeNotification(registration);
        }
        if (MessageSlot* const slot = std::exchange(slot_, nullptr)) reactor_->unregisterMessage(slot);
    }

    void message(unsigned int message, std::uintptr_t wParam, std::intptr_t /*lParam*/) override {
        if (message != kPowerBroadcast) return;
        const auto code = static_cast<unsigned>(wParam);
        AUF_LOG_OBJECT(g_powerEventLog, this, auf::LL_Debug3, "Received power broadcast event %u", code);
        switch (code) {
        case PBT_APMQUERYSUSPEND:
        case PBT_APMQUERYSTANDBY: power_(PowerEvent::kSuspendQuery); break;
        case PBT_APMSUSPEND:
        case PBT_APMSTANDBY:
            if (changeAwake(kAwake, kAsleep)) power_(PowerEvent::kSuspending);
            break;
        case PBT_APMRESUMECRITICAL:
        case PBT_APMRESUMESUSPEND:
        case PBT_APMRESUMEAUTOMATIC:
            if (changeAwake(kAsleep, kAwake)) power_(PowerEvent::kResuming);
            break;
        case PBT_APMPOWERSTATUSCHANGE:
            if (SYSTEM_POWER_STATUS status; readPowerStatus(status)) powerSource_(powerSource());
            break;
        default: break;  // also a resume from standby, which no standby announced
        }
    }

private:
    static constexpr std::uint32_t kAsleep = 0;
    static constexpr std::uint32_t kAwake = 1;

    // A burst of suspends or of resumes is told once.
    bool changeAwake(std::uint32_t from, std::uint32_t to) {
        return awake_.compare_exchange_strong(from, to, std::memory_order_relaxed);
    }

    const PowerCallback power_;
    const PowerSourceCallback powerSource_;
    const auf::IntrusivePtr<WindowsReactor> reactor_;
    MessageSlot* slot_ = nullptr;
    std::atomic<std::uint32_t> awake_ = kAwake;
    // Kept so that `stop` can end it.
    HANDLE suspendNotification_ = nullptr;
};

}  // namespace

auf::IntrusivePtr<PowerEventManager> PowerEventManager::create(PowerCallback power,
                                                               PowerSourceCallback powerSource) {
    return auf::makeIntrusive<WindowsPowerEventManager>(power, powerSource);
}

}  // namespace apal
