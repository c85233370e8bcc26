#pragma once
// Rollback: putting every backed-up content file back in place.

#include <string_view>

#include "core/installation.h"
#include "core/outcome.h"
#include "record/plan.h"

namespace tolvarine {

/// root / ".tolvarine-previous" / the plan's transactionId.
Path transactionBackupDirectory(const Installation& installation, const Plan& plan);

/// root / ".tolvarine-previous" / the plan's transactionId / itemName.
Path previousPathFor(const Installation& installation, const Plan& plan,
                     std::string_view itemName);

/// Copies every present backup over its installed file (flushed before the backup is deleted) and
/// traces one line per item. Done when the rollback finished and is recorded: every item restored
/// or without a backup, "release.sequence" no longer naming the plan's next release, the backup
/// directory flushed and the journal "rolled_back". IoFailed when some item is unfinished
/// (RestoreItem with the first such item: a copy, flush or deletion failed, its backup could not
/// be queried, or it is reached through a link), the sequence file could not be put back
/// (RestoreSequence), or the end could not be recorded (BackupFlush, or JournalWrite for a step of
/// the journal write; traced with the step): the journal is left as it was, so the next command
/// tries again.
Outcome restore(const Installation& installation, const Plan& plan, std::string_view reason);

/// The rollback of the transaction whose journal holds `plan` at its phase, as the phase table has
/// `by` run it: "rolling_back" journaled first where the table moves the phase there for `by` (a
/// failed write does not stop the rollback), then restore with `reason`. Its answer is restore's:
/// done only once "rolled_back" is recorded.
Outcome rollBack(const Installation& installation, Plan plan, Writer by, std::string_view reason);

}  // namespace tolvarine
