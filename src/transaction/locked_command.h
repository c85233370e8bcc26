#pragma once
// The frame of every command that may write: the lock taken when the journal asks for it, the
// journal read afresh under it, the action, and the result record as the last act before the lock
// goes.

#include <functional>
#include <string_view>

#include "core/command.h"
#include "core/installation.h"
#include "core/outcome.h"
#include "record/journal.h"

namespace tolvarine {

/// With the lock held: the journal read afresh, a journal found only in its temporary file first
/// put in place. IoFailed at TemporaryJournal (about the temporary journal), traced in the name of
/// `command`, when that rename fails.
Outcome readJournalHeld(const Installation& installation, const Command& command,
                        JournalReading& journal);

/// The records of how `command` ended, by a caller that holds the lock: for apply its last update
/// record first, after acting on the journal `actedOn` the rollback's ending it may add to the
/// last update record (recordRollbackEnding), then the result record, the last act before the
/// lock goes.
void recordCommandEnd(const Installation& installation, const Command& command,
                      const Outcome& outcome, std::string_view transactionId,
                      const JournalReading* actedOn = nullptr);

/// The end of a command that holds the lock, once its action answered `outcome`: a pending trust
/// change settled (settleTrustChange), since a rollback or a refused release can leave one stale,
/// then recordCommandEnd. The frame of every command, apply's included, ends so.
void endHeldCommand(const Installation& installation, const Command& command,
                    const Outcome& outcome, std::string_view transactionId,
                    const JournalReading* actedOn = nullptr);

/// recordCommandEnd for a command that does not hold the lock: the lock taken for it with the
/// usual wait, the records replaced, the lock let go. Nothing is written, and nothing traced, when
/// the lock cannot be had.
void recordResultLocked(const Installation& installation, const Command& command,
                        const Outcome& outcome, std::string_view transactionId);

/// Runs `action` on the journal. A reading that cannot lead to a write (no journal, a final phase)
/// is acted on at once, without the lock, so that an ordinary start stays cheap and works where
/// the installation is read-only. One that does not parse is read again under the lock, waited
/// for as usual, and acted on as first read only when the lock cannot be had. Otherwise `action`
/// runs under the lock on a fresh reading (Busy or IoFailed when the lock or the reading cannot be
/// had). Backups of a finished transaction are removed under the lock first, and the command ends
/// with endHeldCommand after `action`; beside a final phase either takes the
/// lock only when it is free at once, and is otherwise left (backups traced). Whenever the lock
/// was held, the result record of `command` takes the answer as the last act before letting go,
/// after the last update record has taken a rollback of an installed update (recordRollbackEnding).
Outcome withJournal(const Installation& installation, const Command& command,
                    const std::function<Outcome(const JournalReading&)>& action);

}  // namespace tolvarine
