#pragma once
// The checks apply makes of a plan before it changes anything, shared with the client library so
// that an application finds a bad download before it exits.

#include <cstdint>

#include "base/word_list.h"
#include "core/installation.h"
#include "core/outcome.h"
#include "record/plan.h"
#include "safety/verification.h"

namespace tolvarine {

/// The rules a path given to apply may break, in the order checked: for each, the reason word
/// and the rest of the sentence that the client's refusal gives.
#define TOLVARINE_PATH_FAULTS(X)                                                                   \
    X(None, "", "")                                                                                \
    X(NotAbsolute, "not-absolute", "is not absolute")                                              \
    X(Missing, "missing", "does not exist")                                                        \
    X(Unqueryable, "unreadable", "cannot be queried") /* what it names cannot be queried */        \
    X(OutsideRoot, "outside-root", "is not under the root")                                        \
    /* under the root, but reached through a link or junction */                                   \
    X(ThroughLink, "through-link", "is reached through a link or junction")                        \
    X(NotRegular, "not-regular-file", "is not a regular file")                                     \
    /* too long for the system to resolve, so its place cannot be decided */                       \
    X(Unresolvable, "path-unresolvable", "is too long for the system to resolve")

/// The first rule a path given to apply breaks (None: it breaks none).
enum class PathFault : std::uint8_t { TOLVARINE_PATH_FAULTS(TOLVARINE_ENUM_VALUE) };

/// Whether `path` is absolute and names an existing regular file under the root, reached
/// through no reparse point; the first rule it breaks otherwise.
PathFault givenPathFault(const Installation& installation, const Path& path);

/// Done when the root passes validateRoot (else PathRejected at RootCheck) and the plan path
/// passes givenPathFault (else PathRejected about the plan path: at PathUnresolvable for a path
/// too long for the system, at PlanPath for any other fault).
Outcome planPathAccepted(const Installation& installation, const Path& planPath);

/// The first item at fault: checkStagedItems' verdict, else the first whose staged file is one
/// of the helper's own files (HelperFile). `seen` as checkStagedItems fills it.
ItemVerdict stagedReleaseVerdict(const Installation& installation, const Plan& plan,
                                 VerifiedFiles* seen = nullptr, Checker checker = Checker::Apply);

/// stagedReleaseVerdict as an Outcome.
Outcome stagedReleaseAccepted(const Installation& installation, const Plan& plan,
                              VerifiedFiles* seen = nullptr);

}  // namespace tolvarine
