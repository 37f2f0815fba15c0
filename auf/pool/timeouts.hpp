// How long the threads of the pools and of the timer service are waited for, and wait themselves.
#pragma once

#include "qel/api.hpp"

namespace auf::internal {

inline constexpr unsigned kIdleTimeoutUs = 5'510'000;
inline constexpr unsigned kLingerUs = 50;  // before an idle worker sleeps
inline constexpr unsigned kThreadStopTimeoutUs = 60'000'000;
inline constexpr unsigned kStopPollUs = 10'000;

}  // namespace auf::internal
