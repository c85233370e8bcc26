#pragma once
// Keeping every path inside the installation root and free of reparse points.

#include <cstdint>

#include "core/installation.h"

namespace tolvarine {

/// True when the root is absolute, does not begin with two backslashes, and names an existing
/// directory that is not a reparse point.
bool validateRoot(const Installation& installation);

/// How a path's weakly canonical form came out: resolved, a query failed for a reason other than
/// absence, or the system could not name a part of it because its path is too long for it.
enum class Resolution : std::uint8_t { Resolved, Failed, TooLong };

/// The path resolved through the file system: the final path of its longest existing prefix, the
/// rest normalised lexically; `out` is set only when Resolved.
Resolution resolveWeakly(System& system, const Path& path, Path& out);

/// resolveWeakly, true when Resolved.
bool weaklyCanonical(System& system, const Path& path, Path& out);

/// Where a candidate lies: strictly inside the root, outside it (a failed resolution of either
/// side included), or undecided because either side is too long for the system to resolve.
enum class Placement : std::uint8_t { Inside, Outside, Unresolvable };

/// The candidate's weakly canonical form against the root's. Neither needs to exist. The root's
/// form is resolved once per installation (its first success is kept).
Placement rootPlacement(const Installation& installation, const Path& candidate);

/// True when rootPlacement answers Inside.
bool isUnderRoot(const Installation& installation, const Path& candidate);

/// True when every step from the root down to the candidate (its last component included) exists
/// and none is a reparse point. Does not confine by itself: pair it with isUnderRoot.
bool hasNoReparsePoints(const Installation& installation, const Path& candidate);

}  // namespace tolvarine
