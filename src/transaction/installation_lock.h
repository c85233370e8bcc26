#pragma once
// One helper at a time per installation: every command that may write holds the lock file.

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/exit_code.h"
#include "platform/native.h"
#include "platform/system.h"
#include "record/journal.h"

namespace tolvarine {

/// The lock file, directly under the root; created when missing and never deleted.
inline constexpr std::string_view LockFileName = ".tolvarine-helper.lock";

/// How long a command waits for another helper: longer than the apply of a large release takes,
/// short of looking like a hang.
inline constexpr std::uint32_t LockWaitMs = 30000;

/// An exclusive hold on the installation's lock file, let go when it ends.
class InstallationLock {
public:
    InstallationLock() = default;
    ~InstallationLock() { release(); }
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    /// Takes the lock, waiting up to LockWaitMs. Ok once held; Busy when another helper held it
    /// all along; IoFailed when the lock file cannot be opened or created. Each failure writes one
    /// trace line that starts with `who`.
    ExitCode acquire(const Path& root, std::string_view who);
    /// Takes the lock only when no one holds it; true once held. Traces nothing.
    bool tryAcquire(const Path& root);
    /// Lets go now; nothing when not held.
    void release();

private:
    FileHandle handle_ = 0;
    bool held_ = false;
};

/// With the lock held: the journal read afresh, a journal found only in its temporary file first
/// put in place. IoFailed, traced with `who`, when that rename fails.
ExitCode readJournalHeld(const Path& root, std::string_view who, JournalReading& journal);

/// Runs `action` on the journal. A reading that cannot lead to a write (no journal, a final phase,
/// a journal that does not parse) is acted on at once, without the lock, so that an ordinary start
/// stays cheap and works where the installation is read-only. Otherwise `action` runs under the
/// lock on a fresh reading, nothing seen before the wait counting; the answer is then Busy or
/// IoFailed when the lock or the reading cannot be had. Backups left by a finished transaction
/// are removed under the lock before `action` runs; found beside a final phase they take the lock
/// only when it is free at once, and a lock not had leaves them (traced) and the answer alone.
ExitCode withJournal(const Path& root, std::string_view who,
                     const std::function<ExitCode(const JournalReading&)>& action);

}  // namespace tolvarine
