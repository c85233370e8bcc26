#pragma once
// The checks apply makes of a plan before it changes anything, shared with the client library so
// that an application finds a bad download before it exits.

#include "core/outcome.h"
#include "platform/native.h"
#include "record/plan.h"

namespace tolvarine {

/// Done when the root passes validateRoot (else PathRejected at RootCheck) and the plan path is
/// absolute, under the root, reached through no reparse point, and names a regular file (else
/// PathRejected at PlanPath).
Outcome planPathAccepted(const Path& root, const Path& planPath);

/// Done when every staged file passes verifyStagedItems (else its answer) and none is one of the
/// helper's own files (else VerifyFailed at StagedHelperFile).
Outcome stagedReleaseAccepted(const Path& root, const Plan& plan);

}  // namespace tolvarine
