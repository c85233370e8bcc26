#pragma once
// Committing a release once its armed boot attempt reports healthy.

#include <cstdint>
#include <string_view>

#include "core/installation.h"
#include "core/outcome.h"

namespace tolvarine {

/// Checks the request against the armed attempt (eight checks, all traced; a refusal answers the
/// step of the first that failed, confirm-phase to confirm-installed); on success writes
/// "release.sequence", journals "confirmed" and removes the transaction's backups (a removal that
/// fails is traced and left to the next command). An armed attempt is confirmed under the
/// installation lock (Busy or IoFailed when it cannot be had).
Outcome confirm(const Installation& installation, std::uint64_t sequence, std::uint64_t pid);

}  // namespace tolvarine
