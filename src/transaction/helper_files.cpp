#include "transaction/helper_files.h"

#include <string>

#include "core/trace.h"
#include "platform/path_text.h"
#include "record/journal.h"
#include "record/result_record.h"
#include "safety/confinement.h"
#include "safety/verification.h"
#include "transaction/installation_lock.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

bool resolvedUnderRoot(const Path& root, std::string_view name, Path& out) {
    return weaklyCanonical(joinPath(root, pathFromAscii(name)), out);
}

bool within(const Path& path, const Path& directory) {
    return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
           NativeStyle::isSeparator(path[directory.size()]);
}

}  // namespace

bool isHelperFile(const Path& root, const Path& path) {
    Path candidate, backups;
    if (!weaklyCanonical(path, candidate) ||
        !resolvedUnderRoot(root, PreviousDirectoryName, backups))
        return true;
    if (candidate == backups || within(candidate, backups)) return true;
    const std::string journal(JournalFileName), result(ResultFileName);
    for (const std::string& name : {journal, journal + ".tmp", std::string(TraceFileName),
                                     std::string(LockFileName), result, result + ".tmp"}) {
        Path own;
        if (!resolvedUnderRoot(root, name, own) || candidate == own) return true;
    }
    return false;
}

bool stagesHelperFile(const Path& root, const Plan& plan) {
    for (const PlanItem& item : plan.items) {
        Path staged;
        if (!itemPath(root, item.stagedPath, staged) || isHelperFile(root, staged)) return true;
    }
    return false;
}

}  // namespace tolvarine
