#pragma once
// Retrying a file call while another process holds the file for a moment: a virus scanner, the
// search indexer or a sync client opens a file that has just changed, often without sharing its
// deletion, and lets go within a second or two.

#include <windows.h>

#include <cstdint>

#include "platform/native.h"

namespace tolvarine::windows {

/// The longest time one call goes on retrying, in milliseconds: a scanner's look at a large file
/// takes a second or two, so five seconds let it finish, and a file held longer fails as before.
inline constexpr std::uint64_t kHeldFileBudgetMs = 5000;
/// The first pause between attempts; each next one doubles, up to kHeldFileLongestPauseMs.
inline constexpr DWORD kHeldFileFirstPauseMs = 10;
inline constexpr DWORD kHeldFileLongestPauseMs = 500;

/// True for the errors of a file that another process holds: ERROR_SHARING_VIOLATION (32),
/// ERROR_LOCK_VIOLATION (33), ERROR_ACCESS_DENIED (5, also a file whose deletion is pending)
/// and ERROR_USER_MAPPED_FILE (1224).
bool isHeldFileError(DWORD error);

/// The time and the pauses that retries run on; tests stand in for them.
class RetryClock {
public:
    virtual ~RetryClock() = default;
    /// Milliseconds from any fixed start, never going back.
    virtual std::uint64_t nowMs() = 0;
    virtual void sleepMs(DWORD ms) = 0;
};

/// The system's clock (GetTickCount64) and Sleep.
RetryClock& systemClock();

/// Calls `attempt` (0 on success, else the error value) until it answers 0 or an error for which
/// `held` is false, or until kHeldFileBudgetMs have passed since the first attempt; the pauses
/// grow from kHeldFileFirstPauseMs and the last one ends at the budget, where one more attempt is
/// made. Answers the last attempt's value; the last error is set to it.
template <class Attempt, class Held = bool (*)(DWORD)>
DWORD retryWhileHeld(Attempt attempt, RetryClock& clock = systemClock(),
                     Held held = isHeldFileError) {
    const std::uint64_t start = clock.nowMs();
    DWORD pause = kHeldFileFirstPauseMs;
    for (;;) {
        const DWORD error = attempt();
        const std::uint64_t spent = clock.nowMs() - start;
        if (error == 0 || !held(error) || spent >= kHeldFileBudgetMs) {
            SetLastError(error);
            return error;
        }
        const std::uint64_t left = kHeldFileBudgetMs - spent;
        clock.sleepMs(left < pause ? static_cast<DWORD>(left) : pause);
        pause = pause * 2 > kHeldFileLongestPauseMs ? kHeldFileLongestPauseMs : pause * 2;
    }
}

/// retryWhileHeld for a call on the file at `target` (a system path). A directory where a file
/// should be answers ERROR_ACCESS_DENIED as a held file does, but for good: that is no reason to
/// wait.
template <class Attempt>
DWORD retryWhileFileHeld(const Path& target, Attempt attempt, RetryClock& clock = systemClock()) {
    const auto held = [&target](DWORD error) {
        const DWORD attributes = GetFileAttributesW(target.c_str());
        return isHeldFileError(error) && (attributes == INVALID_FILE_ATTRIBUTES ||
                                          (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
    };
    return retryWhileHeld([&] { return attempt(target); }, clock, held);
}

}  // namespace tolvarine::windows
