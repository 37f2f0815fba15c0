// The soak's account of every operation it begins: each must end exactly once, and none may stay open
// longer than the watchdog allows. Any thread may call any function.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace soak {

enum class Kind {
    kConnect,      // connectTCPAsync
    kHostConnect,  // connectTCPHostAsync, directly or before a TLS upgrade
    kTlsUpgrade,
    kListen,
    kAccept,
    kSend,  // a stream buffer, on either side
    kReceive,
    kClose,  // a disconnect, until the delegate hears of it
    kBind,
    kDatagram,  // from its send until the peer has it
    kTimer,
    kAsync,  // an AsyncOperation of the soak's own
    kTrigger,
    kCount,
};

// How an operation ended.
enum class Outcome {
    kDone,
    kFailed,     // the library reported an error, as a reset peer causes
    kCancelled,  // by the soak, or dropped by the library after the socket ended
    kCount,
};

const char* kindName(Kind kind);

using OperationId = std::uint64_t;

class Ledger {
public:
    OperationId begin(Kind kind);
    // A second end of the same operation is a fault.
    void end(OperationId id, Outcome outcome);

    // Records and prints a fault; the run fails.
    void fault(const std::string& message);
    unsigned faults() const;

    std::size_t open() const;
    // A description of the oldest operation open for longer than `boundMs`, or "".
    std::string overdue(std::uint64_t boundMs) const;

    std::uint64_t ended(Kind kind, Outcome outcome) const;
    std::uint64_t begun(Kind kind) const;

private:
    struct Open {
        Kind kind;
        std::uint64_t begunMs;
    };

    mutable std::mutex mutex_;
    OperationId next_ = 1;
    std::unordered_map<OperationId, Open> open_;
    std::array<std::uint64_t, static_cast<int>(Kind::kCount)> begun_{};
    std::array<std::array<std::uint64_t, static_cast<int>(Outcome::kCount)>, static_cast<int>(Kind::kCount)>
        ended_{};
    unsigned faults_ = 0;
};

// The process's ledger.
Ledger& ledger();

// Milliseconds of a monotonic clock.
std::uint64_t nowMs();

}  // namespace soak
