#pragma once
// Recovery: finishing the rollback of any transaction left unfinished.

#include "core/installation.h"
#include "core/outcome.h"
#include "record/journal.h"

namespace tolvarine {

/// The recover command: rolls back an unfinished transaction, under the installation lock when
/// there is one (or backups of a finished one to remove). Ok with no journal, a finished
/// transaction, or a rollback finished and recorded; IoFailed when the rollback is unfinished (the
/// journal keeps its phase for the next try); CorruptJournal, the journal untouched, when it does
/// not parse or names an unknown phase; Busy or IoFailed when the lock cannot be had.
Outcome recover(const Installation& installation);

/// The same on a journal already read, by a caller that holds the lock whenever the reading
/// may lead to writes.
Outcome recoverJournal(const Installation& installation, const JournalReading& journal);

}  // namespace tolvarine
