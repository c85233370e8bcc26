/*
 * Asks the system once who holds a set of paths, given directly or gathered from a plan, and
 * traces at most one holder.
 */
#include "transaction/held_files.h"

#include <string>

#include "core/trace.h"
#include "platform/system.h"

namespace tolvarine {

void traceHolder(const Installation& installation, const std::vector<Path>& paths) {
    const FileHolder holder = installation.system().findHolder(paths);
    if (holder.pid == 0) return;
    appendTrace(installation, traceText<TraceLine::FileHeld>(std::to_string(holder.pid),
                                                             nativeToUtf8(holder.image)));
}

// A path that cannot be built is left out: it names no file that could be held.
void traceTransactionHolder(const Installation& installation, const Plan& plan) {
    // One query covers the whole transaction: five items with three usable paths each, plus the
    // two journal paths, make 17.
    std::vector<Path> paths;
    for (const PlanItem& item : plan.items) {
        Path installed, staged;
        if (installation.itemPath(item.name, installed)) paths.push_back(std::move(installed));
        if (installation.itemPath(item.stagedPath, staged)) paths.push_back(std::move(staged));
        // Failure shows here as an empty path, not as a false return as with itemPath.
        if (Path backup = installation.previousPathFor(plan.transactionId, item.name);
            !backup.empty())
            paths.push_back(std::move(backup));
    }
    // Added whatever the items gave, so the query is never empty.
    paths.push_back(installation.temporaryJournalPath());
    paths.push_back(installation.journalPath());
    traceHolder(installation, paths);
}

}  // namespace tolvarine
