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

/// Copies every present backup over its installed file (flushed before the backup is deleted),
/// traces one line per item, then journals "rolled_back". Reports nothing to the caller.
void restore(const Path& root, const Plan& plan, std::string_view reason);

}  // namespace tolvarine
