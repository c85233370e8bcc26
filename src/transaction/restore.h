#pragma once
// Rollback: putting every backed-up content file back in place.

#include <string_view>

#include "platform/native.h"
#include "record/plan.h"

namespace tolvarine {

/// The backup directory of every transaction, directly under the root.
inline constexpr std::string_view PreviousDirectoryName = ".tolvarine-previous";

/// root / ".tolvarine-previous" / the plan's transactionId.
Path transactionBackupDirectory(const Path& root, const Plan& plan);

/// root / ".tolvarine-previous" / the plan's transactionId / itemName.
Path previousPathFor(const Path& root, const Plan& plan, std::string_view itemName);

/// Copies every present backup over its installed file (flushed before the backup is deleted) and
/// traces one line per item. True when the rollback finished and is recorded: every item restored
/// or without a backup, "release.sequence" no longer naming the plan's next release, the backup
/// directory flushed and the journal "rolled_back". False when some item is unfinished (a copy,
/// flush or deletion failed, its backup could not be queried, or it is reached through a link) or
/// the end could not be recorded (the directory's flush or a step of the journal write failed,
/// traced with the step): the journal is left as it was, so the next command tries again.
bool restore(const Path& root, const Plan& plan, std::string_view reason);

}  // namespace tolvarine
