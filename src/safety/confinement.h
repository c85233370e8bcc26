#pragma once
// Keeping every path inside the installation root and free of reparse points.

#include "core/installation.h"

namespace tolvarine {

/// True when the root is absolute, does not begin with two backslashes, and names an existing
/// directory that is not a reparse point.
bool validateRoot(const Installation& installation);

/// The path resolved through the file system: the final path of its longest existing prefix, the
/// rest normalised lexically. False when a query fails for a reason other than absence.
bool weaklyCanonical(System& system, const Path& path, Path& out);

/// True when the candidate's weakly canonical form lies strictly inside the root's. Neither needs
/// to exist; a failed resolution answers false. The root's form is resolved once per
/// installation (its first success is kept).
bool isUnderRoot(const Installation& installation, const Path& candidate);

/// True when every step from the root down to the candidate (its last component included) exists
/// and none is a reparse point. Does not confine by itself: pair it with isUnderRoot.
bool hasNoReparsePoints(const Installation& installation, const Path& candidate);

}  // namespace tolvarine
