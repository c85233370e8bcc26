#pragma once
// One helper at a time per installation: every command that may write holds the lock file.

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/installation.h"
#include "core/outcome.h"
#include "record/journal.h"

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
    /// all along; IoFailed when the lock file cannot be opened or created (both at Lock). Each
    /// failure writes one trace line that starts with `who`.
    Outcome acquire(const Installation& installation, std::string_view who);
    /// Takes the lock, waiting up to `waitMs` (none: only when no one holds it); true once held.
    /// Traces nothing.
    bool tryAcquire(const Installation& installation, std::uint32_t waitMs = 0);
    /// Lets go now; nothing when not held.
    void release();

private:
    /// lockFile on the installation's lock file; held from here when it answers Acquired.
    LockResult take(const Installation& installation, std::uint32_t waitMs);

    System* system_ = nullptr;  ///< set while the lock is held
    FileHandle handle_ = 0;
};

/// With the lock held: the journal read afresh, a journal found only in its temporary file first
/// put in place. IoFailed at TemporaryJournal, traced with `who`, when that rename fails.
Outcome readJournalHeld(const Installation& installation, std::string_view who,
                        JournalReading& journal);

/// The result record of a command that does not hold the lock: the lock taken for it with the
/// usual wait, the record replaced, the lock let go. Nothing is written, and nothing traced, when
/// the lock cannot be had.
void recordResultLocked(const Installation& installation, std::string_view command,
                        const Outcome& outcome, std::string_view transactionId);

/// Runs `action` on the journal. A reading that cannot lead to a write (no journal, a final phase,
/// one that does not parse) is acted on at once, without the lock, so that an ordinary start stays
/// cheap and works where the installation is read-only. Otherwise `action` runs under the lock on
/// a fresh reading (Busy or IoFailed when the lock or the reading cannot be had). Backups of a
/// finished transaction are removed under the lock first; beside a final phase they take it only
/// when it is free at once, and are otherwise left, traced. Whenever the lock was held, the result
/// record of `command` (its word) takes the answer as the last act before letting go; `who` is
/// the command's name in trace lines.
Outcome withJournal(const Installation& installation, std::string_view command,
                    std::string_view who,
                    const std::function<Outcome(const JournalReading&)>& action);

}  // namespace tolvarine
