#pragma once
// The backups under ".tolvarine-previous": what a rollback could still put back.

#include <optional>
#include <string>
#include <vector>

#include "core/installation.h"

namespace tolvarine::client {

/// Every entry under root / ".tolvarine-previous" that is not a plain directory (a backup file,
/// or a link, which is never followed), as '/'-separated UTF-8 paths relative to that directory,
/// sorted; empty when the directory does not exist. None when any directory of the tree cannot be
/// read or the backup directory itself is not a plain directory.
std::optional<std::vector<std::string>> listBackupFiles(const Installation& installation);

}  // namespace tolvarine::client
