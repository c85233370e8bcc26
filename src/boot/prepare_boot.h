#pragma once
// Arming a boot attempt at the application's start.

#include <cstdint>

#include "core/installation.h"
#include "core/outcome.h"

namespace tolvarine {

/// The seconds a boot attempt has to confirm.
inline constexpr std::int64_t BootWindowSeconds = 120;

/// Arms a boot attempt for `pid` on "awaiting_boot_ok" (BootAttemptArmed), rolls back an attempt
/// already armed (ReentrantBootRolledBack, or IoFailed when that rollback is unfinished), hands
/// the other unfinished phases to recover, and answers Ok with nothing to do. Whatever may write
/// runs under the installation lock (Busy or IoFailed when it cannot be had).
Outcome prepareBoot(const Installation& installation, std::uint64_t pid);

}  // namespace tolvarine
