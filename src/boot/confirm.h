#pragma once
// Committing a release once its armed boot attempt reports healthy.

#include <cstdint>
#include <string_view>

#include "core/exit_code.h"
#include "platform/native.h"

namespace tolvarine {

/// The committed sequence file, directly under the root.
inline constexpr std::string_view SequenceFileName = "release.sequence";

/// Checks the request against the armed attempt (eight checks, all traced); on success writes
/// "release.sequence", journals "confirmed" and removes the transaction's backups.
ExitCode confirm(const Path& root, std::uint64_t sequence, std::uint64_t pid);

}  // namespace tolvarine
