#pragma once
// Installing a staged release.

#include <cstdint>
#include <optional>

#include "core/installation.h"
#include "core/outcome.h"

namespace tolvarine {

/// Checks the root and plan path, takes the installation lock (Busy or IoFailed when it cannot),
/// recovers (after waiting for the old process when there is an unfinished transaction), removes
/// every backup directory (none is needed any more; a failure is only traced), verifies the plan
/// and every staged file, waits for the old process, checks room, then journals and moves the
/// release into place, rolling back any failure after the first move. Writes the last update and
/// result records and lets go of the lock, then starts the restart executable, when one is given.
/// After a failure once the root is valid, the lock had and the wait not failed, the restart
/// executable is still started (after the wait, when it was not made yet) on what is installed;
/// the answer stays the failure's.
Outcome apply(const Installation& installation, const Path& planPath, std::uint64_t waitPid,
              std::uint64_t timeoutMs, const std::optional<Path>& restartPath);

}  // namespace tolvarine
