#pragma once
// The trace log: one line per notable event, appended under the root, never read back.

#include <string_view>

#include "core/trace_lines.h"
#include "platform/native.h"

namespace tolvarine {

/// The trace log's file name, directly under the root.
inline constexpr std::string_view TraceFileName = ".tolvarine-helper-trace.log";

/// Appends `message` and a line end to the root's trace log; every LF becomes CR LF, so the
/// file's bytes are the same on every system. Never fails its caller: a line that cannot be
/// written is dropped.
void appendTrace(const Path& root, std::string_view message);

}  // namespace tolvarine
