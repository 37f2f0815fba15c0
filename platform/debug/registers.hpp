// Register dumps for the log.
#pragma once

#include "auf/auf_log2.hpp"
#include "qel/registers.hpp"

namespace qel::internal {

enum class RegisterLayout {
    kOnePerLine,
    kInRows,  // for a crash, whose lines are many
};

void logRegisters(const RegisterSnapshot& registers, auf::LogLevel level, RegisterLayout layout);

}  // namespace qel::internal
