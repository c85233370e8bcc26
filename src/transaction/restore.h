#pragma once
// Rollback: putting every backed-up content file back in place.

#include <string_view>

#include "core/command.h"
#include "core/installation.h"
#include "core/outcome.h"
#include "record/plan.h"

namespace tolvarine {

/// Puts every present backup back as a new file: what stands at the installed path and is no
/// file is first renamed into the backup directory as "<name>.displaced-<n>", then the backup is
/// copied beside the installed path, flushed and renamed over it, the directory flushed before the
/// backup is deleted; nothing is written into a file already there. One trace line per item. Done once the rollback finished and is recorded: every item restored
/// or without a backup, "release.sequence" no longer naming the plan's next release, the backup
/// directory flushed, the journal "rolled_back" (journaled by `by` from the plan's phase).
/// Otherwise IoFailed, the journal left as it was for the next command: RestoreItem with the first
/// unfinished item (a displacement, copy, flush, rename or deletion failed, or its backup cannot be queried or is reached
/// through a link), RestoreSequence, or BackupFlush or JournalWrite when the end could not be
/// recorded (traced with the step).
Outcome restore(const Installation& installation, Plan plan, const Command& by,
                std::string_view reason);

/// The rollback of the transaction whose journal holds `plan`, as the phase table has `by` run it:
/// "rolling_back" journaled first where the table says so (a failed write does not stop the
/// rollback), then restore with `reason`, whose answer it is.
Outcome rollBack(const Installation& installation, Plan plan, const Command& by,
                 std::string_view reason);

}  // namespace tolvarine
