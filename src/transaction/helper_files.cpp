/*
 * Decides whether a path belongs to the helper by resolving it and the helper's own paths to one
 * form and comparing them, and checks a plan by asking this of its staged paths in order.
 */
#include "transaction/helper_files.h"

#include "platform/path_text.h"
#include "safety/confinement.h"

namespace tolvarine {
namespace {

// The separator test keeps out a sibling that merely shares the prefix: for `.tolvarine-previous`,
// `.tolvarine-previous-old/core.pak` has '-' where a separator must stand. The directory itself is
// not within.
bool within(const Path& path, const Path& directory) {
    return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
           NativeStyle::isSeparator(path[directory.size()]);
}

}  // namespace

bool isHelperFile(const Installation& installation, const Path& path) {
    System& sys = installation.system();
    Path candidate, backups;
    if (!weaklyCanonical(sys, path, candidate) ||
        !weaklyCanonical(sys, installation.previousDirectory(), backups))
        return true;
    if (candidate == backups || within(candidate, backups)) return true;
    // A rollback's copy beside an installed file is renamed over it: a staged file there would
    // be replaced before it is hashed.
    if (candidate.ends_with(pathFromAscii(RestoreCopySuffix))) return true;
    for (const Path& file : installation.helperFiles()) {
        Path own;
        // One own file that cannot be resolved claims whatever path was asked about.
        if (!weaklyCanonical(sys, file, own) || candidate == own) return true;
    }
    return false;
}

const PlanItem* stagesHelperFile(const Installation& installation, const Plan& plan) {
    for (const PlanItem& item : plan.items) {
        Path staged;
        // The order matters: `staged` is only meaningful once itemPath has succeeded.
        if (!installation.itemPath(item.stagedPath, staged) || isHelperFile(installation, staged))
            return &item;
    }
    return nullptr;
}

}  // namespace tolvarine
