#pragma once
// Recovery: finishing the rollback of any transaction left unfinished.

#include "core/installation.h"
#include "core/outcome.h"
#include "record/journal.h"

namespace tolvarine {

/// The recover command: reads the journal and rolls back an unfinished transaction, under the
/// installation lock when there is one to roll back (or backups of a finished one to remove). Ok
/// when there is no journal, the transaction is finished, or the rollback finished and is
/// recorded; IoFailed when the rollback is unfinished or its end could not be recorded (the
/// journal keeps its unfinished phase for the next try); CorruptJournal when the journal cannot be
/// read or names an unknown phase (it is then left untouched); Busy or IoFailed when the lock
/// cannot be had.
Outcome recover(const Installation& installation);

/// The same on a journal already read, by a caller that holds the lock whenever the reading
/// may lead to writes.
Outcome recoverJournal(const Installation& installation, const JournalReading& journal);

}  // namespace tolvarine
