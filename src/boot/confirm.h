#pragma once
// Committing a release once its armed boot attempt reports healthy.

#include <cstdint>
#include <string_view>

#include "base/exit_code.h"
#include "platform/native.h"
#include "record/sequence_file.h"

namespace tolvarine {

/// Checks the request against the armed attempt (eight checks, all traced); on success writes
/// "release.sequence", journals "confirmed" and removes the transaction's backups (a removal that
/// fails is traced and left to the next command). An armed attempt is confirmed under the
/// installation lock (Busy or IoFailed when it cannot be had).
ExitCode confirm(const Path& root, std::uint64_t sequence, std::uint64_t pid);

}  // namespace tolvarine
