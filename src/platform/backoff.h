#pragma once
// Waiting for another process to let go of something, without a system call that waits itself.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tolvarine {

/// Sleeps the calling thread for about `ms` milliseconds, never much less: Sleep on Windows
/// (where the C++ library's sleep may return early under Wine), nanosleep elsewhere.
void sleepMilliseconds(std::uint32_t ms);

/// Calls `again` until it answers false, for at most `timeoutMs`, pausing between calls: 1 ms at
/// first, doubling to at most 50 ms, and never past the time. True when a call answered false;
/// false when time ran out with the last call still answering true.
template <class Again>
bool retryWhile(std::uint32_t timeoutMs, Again again) {
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;
    const Clock::time_point deadline = Clock::now() + Ms(timeoutMs);
    // Short pauses first: a holder that is about to finish is seen almost at once; the cap keeps a
    // long wait to a few wake-ups a second.
    for (Ms pause(1); again(); pause = std::min(pause * 2, Ms(50))) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        const Ms left = std::chrono::ceil<Ms>(deadline - now);
        sleepMilliseconds(static_cast<std::uint32_t>(std::min(pause, left).count()));
    }
    return true;
}

}  // namespace tolvarine
