#pragma once
// One helper at a time per installation: every command that may write holds the lock file.

#include <cstdint>

#include "core/command.h"
#include "core/installation.h"
#include "core/outcome.h"

namespace tolvarine {

/// How long a command waits for another helper: longer than the apply of a large release takes,
/// short of looking like a hang.
inline constexpr std::uint32_t LockWaitMs = 30000;

/// An exclusive hold on the installation's lock file (created when missing and never deleted),
/// let go when it ends.
class InstallationLock {
public:
    InstallationLock() = default;
    ~InstallationLock() { release(); }
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    /// Takes the lock, waiting up to LockWaitMs. Ok once held; Busy when another helper held it
    /// all along; IoFailed when the lock file cannot be opened or created (both at Lock, about
    /// the lock file). Each failure writes one trace line in the name of `command`.
    Outcome acquire(const Installation& installation, const Command& command);
    /// Takes the lock, waiting up to `waitMs` (none: only when no one holds it); true once held.
    /// Traces nothing.
    bool tryAcquire(const Installation& installation, std::uint32_t waitMs = 0);
    /// Lets go now; nothing when not held.
    void release();

private:
    /// lockFile on the installation's lock file: true when held from here, false while another
    /// holds it.
    Result<bool> take(const Installation& installation, std::uint32_t waitMs);

    System* system_ = nullptr;  ///< set while the lock is held
    FileHandle handle_ = 0;
};

}  // namespace tolvarine
