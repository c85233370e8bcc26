#include "transaction/held_files.h"

#include <string>

#include "core/trace.h"
#include "platform/system.h"
#include "record/journal.h"
#include "safety/verification.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

// A path that cannot be built is left out: it names no file that could be held.
void addPath(std::vector<Path>& paths, Path path) {
    if (!path.empty()) paths.push_back(std::move(path));
}

std::vector<Path> transactionFiles(const Installation& installation, const Plan& plan) {
    std::vector<Path> paths;
    for (const PlanItem& item : plan.items) {
        Path installed, staged;
        if (installation.itemPath(item.name, installed)) addPath(paths, std::move(installed));
        if (installation.itemPath(item.stagedPath, staged)) addPath(paths, std::move(staged));
        addPath(paths, previousPathFor(installation, plan, item.name));
    }
    addPath(paths, installation.temporaryJournalPath());
    addPath(paths, installation.journalPath());
    return paths;
}

}  // namespace

void traceHolder(const Installation& installation, const std::vector<Path>& paths) {
    const FileHolder holder = installation.system().findHolder(paths);
    if (holder.pid == 0) return;
    appendTrace(installation, traceText<TraceLine::FileHeld>(std::to_string(holder.pid),
                                                             nativeToUtf8(holder.image)));
}

void traceTransactionHolder(const Installation& installation, const Plan& plan) {
    traceHolder(installation, transactionFiles(installation, plan));
}

}  // namespace tolvarine
