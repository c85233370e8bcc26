#pragma once
// The trace log: one line per notable event, appended under the root, never read back. It is
// bounded: once it has grown to TraceRotationBytes, a holder of the installation lock renames it
// over its one older file, and the next line starts it afresh; an older file above the bound
// keeps only its newest lines.

#include <cstdint>
#include <string_view>

#include "core/installation.h"
#include "core/trace_lines.h"

namespace tolvarine {

/// Appends `message` and a line end to the installation's trace log; every LF becomes CR LF, so
/// the file's bytes are the same on every system. Never fails its caller: a line that cannot be
/// written is dropped.
void appendTrace(const Installation& installation, std::string_view message);

/// The size from which the trace log is rotated: 4 MiB. The log and its older file together hold
/// at most twice that, and the lines of one command more.
inline constexpr std::uint64_t TraceRotationBytes = std::uint64_t{4} << 20;

/// Only for a holder of the installation lock, before it appends: a trace log of at least
/// TraceRotationBytes is renamed over its older file in one step, that file's lines dropped. Then
/// an older file above TraceRotationBytes (a log that grew past the bound, or one left by a helper
/// before the bound) keeps only its newest whole lines up to it, written to
/// ".tolvarine-helper-trace.log.1.tmp" and renamed over it. A rename that fails changes nothing
/// (the next holder tries again); interrupted, the log's lines stay whole under one of the two
/// names and only lines of the older file can be lost. Never fails its caller.
void rotateTraceIfFull(const Installation& installation);

}  // namespace tolvarine
