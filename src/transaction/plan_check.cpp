#include "transaction/plan_check.h"

#include "platform/path_text.h"
#include "platform/system.h"
#include "safety/confinement.h"
#include "transaction/helper_files.h"

namespace tolvarine {

// The query comes before the confinement checks, so that a file that is not there is called
// missing rather than a link, wherever it was meant to be.
PathFault givenPathFault(const Installation& installation, const Path& path) {
    if (!isAbsolutePath(path)) return PathFault::NotAbsolute;
    const FileInfo info = installation.system().queryFile(path);
    if (info.presence == Presence::Missing) return PathFault::Missing;
    if (info.presence != Presence::Present) return PathFault::Unqueryable;
    switch (rootPlacement(installation, path)) {
        case Placement::Inside: break;
        case Placement::Outside: return PathFault::OutsideRoot;
        case Placement::Unresolvable: return PathFault::Unresolvable;
    }
    if (!hasNoReparsePoints(installation, path)) return PathFault::ThroughLink;
    return info.regular ? PathFault::None : PathFault::NotRegular;
}

Outcome planPathAccepted(const Installation& installation, const Path& planPath) {
    if (!validateRoot(installation)) return Outcome::at(ExitCode::PathRejected, Step::RootCheck);
    const PathFault fault = givenPathFault(installation, planPath);
    if (fault == PathFault::None) return Outcome::done();
    const Step step = fault == PathFault::Unresolvable ? Step::PathUnresolvable : Step::PlanPath;
    return Outcome::at(ExitCode::PathRejected, step).about(planPath);
}

// A staged file among the helper's own files would be moved by the install itself (a backup
// replaced, then installed as another item): refused before anything changes.
ItemVerdict stagedReleaseVerdict(const Installation& installation, const Plan& plan,
                                 VerifiedFiles* seen, Checker checker) {
    if (ItemVerdict verified = checkStagedItems(installation, plan, seen, checker);
        !verified.ok())
        return verified;
    const PlanItem* own = stagesHelperFile(installation, plan);
    if (own == nullptr) return {};
    ItemVerdict verdict;
    verdict.fault = ItemFault::HelperFile;
    verdict.item = own->name;
    (void)installation.itemPath(own->stagedPath, verdict.file);
    return verdict;
}

Outcome stagedReleaseAccepted(const Installation& installation, const Plan& plan,
                              VerifiedFiles* seen) {
    return stagedReleaseVerdict(installation, plan, seen).outcome();
}

}  // namespace tolvarine
