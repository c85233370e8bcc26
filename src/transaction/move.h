#pragma once
// Moving one content file and creating the directories its destination needs.

#include <vector>

#include "platform/system.h"

namespace tolvarine {

/// Creates `directory` and every missing directory above it, outermost first; directories that
/// exist already are fine. Fails when one cannot be created, and for the empty path.
Result<void> createDirectories(System& system, const Path& directory);

/// Flushes the directory of each path once (the same directory named twice is flushed once), so
/// that the moves into and out of them are on stable storage. Fails when one flush fails.
Result<void> flushDirectoriesOf(System& system, const std::vector<Path>& paths);

/// Creates every missing parent directory of `to`, outermost first, then moves `from` to `to`
/// (replacing it; across volumes copy and delete). Done when the file now lies at `to`; a
/// destination without a parent component fails.
Result<void> moveWithParents(System& system, const Path& from, const Path& to);

/// moveWithParents for a file held open as `file` (openForHolding): moved with moveHeldFile.
Result<void> moveHeldWithParents(System& system, FileHandle file, const Path& from,
                                 const Path& to);

}  // namespace tolvarine
