#pragma once
// Waiting for another process to let go of something, without a system call that waits itself.

#include <chrono>
#include <cstdint>

namespace tolvarine {

/// Sleeps the calling thread for about `ms` milliseconds, never much less: Sleep on Windows
/// (where the C++ library's sleep may return early under Wine), nanosleep elsewhere.
void sleepMilliseconds(std::uint32_t ms);

/// The pauses between tries of one call: 1 ms at first, doubling to at most 50 ms, for a bounded
/// time from its construction.
class Backoff {
public:
    explicit Backoff(std::uint32_t timeoutMs);
    /// Sleeps before the next try; false, without sleeping, once the time has run out.
    bool pause();

private:
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::milliseconds next_{1};
};

/// Calls `again` until it answers false, pausing between calls, for at most `timeoutMs`. True when
/// a call answered false; false when time ran out with the last call still answering true.
template <class Again>
bool retryWhile(std::uint32_t timeoutMs, Again again) {
    Backoff backoff(timeoutMs);
    while (again())
        if (!backoff.pause()) return false;
    return true;
}

}  // namespace tolvarine
