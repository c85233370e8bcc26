#pragma once
// The trace log: one line per notable event, appended under the root, never read back.

#include <string_view>

#include "core/installation.h"
#include "core/trace_lines.h"

namespace tolvarine {

/// Appends `message` and a line end to the installation's trace log; every LF becomes CR LF, so
/// the file's bytes are the same on every system. Never fails its caller: a line that cannot be
/// written is dropped.
void appendTrace(const Installation& installation, std::string_view message);

}  // namespace tolvarine
