#pragma once
// Waiting for the old application process to end.

#include <cstdint>

#include "core/outcome.h"
#include "platform/system.h"

namespace tolvarine {

/// The longest wait apply accepts: five minutes; anything longer is refused, as is every value of
/// 32 bits or more. The client refuses the same before it starts the helper.
inline constexpr std::uint64_t LongestWaitMs = 300000;

/// UsageError for pid 0, timeout 0 or a timeout above 300000 ms; Ok when the process (low 32 bits
/// of pid) ended or never existed; WaitFailed on a time-out or any other failure (at WaitForExit).
Outcome waitForProcessExit(System& system, std::uint64_t pid, std::uint64_t timeoutMs);

}  // namespace tolvarine
