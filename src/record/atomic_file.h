#pragma once
// Replacing a small file so that it always holds either its old or its new content.

#include <string_view>

#include "core/installation.h"
#include "platform/io_result.h"

namespace tolvarine {

/// Writes `bytes` to temporaryPathFor(target) (created or truncated, not shared), flushes it, and
/// renames it over `target`; the rename is on stable storage when this is done. A failed write or
/// flush deletes the temporary file; a failed rename leaves it, complete, beside the target. A
/// failure answers the error of the step that failed.
IoResult writeFileAtomically(System& system, const Path& target, std::string_view bytes);

}  // namespace tolvarine
