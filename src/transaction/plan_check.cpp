#include "transaction/plan_check.h"

#include "platform/path_text.h"
#include "platform/system.h"
#include "safety/confinement.h"
#include "safety/verification.h"
#include "transaction/helper_files.h"

namespace tolvarine {

bool planPathAccepted(const Path& root, const Path& planPath) {
    if (!validateRoot(root) || !isAbsolutePath(planPath) || !isUnderRoot(root, planPath) ||
        !hasNoReparsePoints(root, planPath))
        return false;
    const FileInfo info = system().queryFile(planPath);
    return info.presence == Presence::Present && info.regular;
}

// A staged file among the helper's own files would be moved by the install itself (a backup
// replaced, then installed as another item): refused before anything changes.
bool stagedReleaseAccepted(const Path& root, const Plan& plan) {
    return verifyStagedItems(root, plan) && !stagesHelperFile(root, plan);
}

}  // namespace tolvarine
