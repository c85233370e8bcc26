#pragma once
// The trace log: one line per notable event, appended under the root, never read back. It is
// bounded: once it has grown to TraceRotationBytes, a holder of the installation lock renames it
// over its one older file, and the next line starts it afresh.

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
/// TraceRotationBytes is renamed over its older file in one step, that file's lines dropped.
/// A rename that fails changes nothing (the next holder tries again); interrupted, it leaves the
/// log under one of its two names, its lines whole. Never fails its caller.
void rotateTraceIfFull(const Installation& installation);

}  // namespace tolvarine
