#pragma once
// The checks apply makes of a plan before it changes anything, shared with the client library so
// that an application finds a bad download before it exits.

#include "platform/native.h"
#include "record/plan.h"

namespace tolvarine {

/// True when the root passes validateRoot and the plan path is absolute, under the root, reached
/// through no reparse point, and names a regular file.
bool planPathAccepted(const Path& root, const Path& planPath);

/// True when every staged file passes verifyStagedItems and none is one of the helper's own files.
bool stagedReleaseAccepted(const Path& root, const Plan& plan);

}  // namespace tolvarine
