#pragma once
// Arming a boot attempt at the application's start.

#include <cstdint>

#include "core/installation.h"
#include "core/outcome.h"
#include "record/plan.h"

namespace tolvarine {

/// The seconds a boot attempt has to confirm.
inline constexpr std::int64_t BootWindowSeconds = 120;

/// True while the attempt armed in `plan` may still confirm at `now`: its own second counts
/// (compared unsigned, as the deadline is stored).
bool bootWindowOpen(const Plan& plan, std::int64_t now);

/// Arms a boot attempt for `pid` on "awaiting_boot_ok" (BootAttemptArmed). An attempt already
/// armed is left to its process while that still runs as armed, is not `pid` and is within its
/// window (BootAttemptInProgress); otherwise it is rolled back (ReentrantBootRolledBack, or
/// IoFailed when that rollback is unfinished). Hands
/// the other unfinished phases to recover, and answers Ok with nothing to do. Whatever may write
/// runs under the installation lock (Busy or IoFailed when it cannot be had).
Outcome prepareBoot(const Installation& installation, std::uint64_t pid);

}  // namespace tolvarine
