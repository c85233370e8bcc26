#pragma once
// The process exit codes: the interface with the calling application, fixed by number.

#include <string_view>

namespace tolvarine {

/// Every value an operation returns; it becomes the process exit code unchanged.
enum class ExitCode : int {
    Ok = 0,
    UsageError = 2,
    PathRejected = 3,
    WaitFailed = 4,
    VerifyFailed = 5,
    IoFailed = 6,
    ReentrantBootRolledBack = 7,
    ConfirmRejected = 8,
    CorruptJournal = 10,
    BootAttemptArmed = 11,
    /// Another helper held the installation lock for the whole wait; nothing was changed.
    Busy = 12,
    /// prepare-boot found a live trial of another running copy and changed nothing.
    BootAttemptInProgress = 13,
};

/// The code's name ("Ok", "UsageError", ...); "unknown" for a number outside the table.
std::string_view exitCodeName(int code);

}  // namespace tolvarine
