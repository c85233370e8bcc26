#pragma once
// The checks apply makes of a plan before it changes anything, shared with the client library so
// that an application finds a bad download before it exits.

#include "core/installation.h"
#include "core/outcome.h"
#include "record/plan.h"

namespace tolvarine {

/// Done when the root passes validateRoot (else PathRejected at RootCheck) and the plan path is
/// absolute, under the root, reached through no reparse point, and names a regular file (else
/// PathRejected at PlanPath).
Outcome planPathAccepted(const Installation& installation, const Path& planPath);

/// Done when every staged file passes verifyStagedItems (else its answer) and none is one of the
/// helper's own files (else VerifyFailed at StagedHelperFile, with the first such item).
Outcome stagedReleaseAccepted(const Installation& installation, const Plan& plan);

}  // namespace tolvarine
