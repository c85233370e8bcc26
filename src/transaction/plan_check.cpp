#include "transaction/plan_check.h"

#include "platform/path_text.h"
#include "platform/system.h"
#include "safety/confinement.h"
#include "safety/verification.h"
#include "transaction/helper_files.h"

namespace tolvarine {

Outcome planPathAccepted(const Installation& installation, const Path& planPath) {
    if (!validateRoot(installation)) return Outcome::at(ExitCode::PathRejected, Step::RootCheck);
    const Outcome refused = Outcome::at(ExitCode::PathRejected, Step::PlanPath);
    if (!isAbsolutePath(planPath) || !isUnderRoot(installation, planPath) ||
        !hasNoReparsePoints(installation, planPath))
        return refused;
    const FileInfo info = installation.system().queryFile(planPath);
    return info.presence == Presence::Present && info.regular ? Outcome::done() : refused;
}

// A staged file among the helper's own files would be moved by the install itself (a backup
// replaced, then installed as another item): refused before anything changes.
Outcome stagedReleaseAccepted(const Installation& installation, const Plan& plan) {
    if (Outcome verified = verifyStagedItems(installation, plan); !verified.ok()) return verified;
    if (const PlanItem* own = stagesHelperFile(installation, plan))
        return Outcome::at(ExitCode::VerifyFailed, Step::StagedHelperFile, own->name);
    return Outcome::done();
}

}  // namespace tolvarine
