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

std::vector<Path> transactionFiles(const Path& root, const Plan& plan) {
    std::vector<Path> paths;
    for (const PlanItem& item : plan.items) {
        Path installed, staged;
        if (itemPath(root, item.name, installed)) addPath(paths, std::move(installed));
        if (itemPath(root, item.stagedPath, staged)) addPath(paths, std::move(staged));
        addPath(paths, previousPathFor(root, plan, item.name));
    }
    const Path journal = journalPath(root);
    addPath(paths, journal + pathFromAscii(".tmp"));
    addPath(paths, journal);
    return paths;
}

}  // namespace

void traceHolder(const Path& root, const std::vector<Path>& paths) {
    const FileHolder holder = system().findHolder(paths);
    if (holder.pid == 0) return;
    appendTrace(root, traceText<TraceLine::FileHeld>(std::to_string(holder.pid),
                                                     nativeToUtf8(holder.image)));
}

void traceTransactionHolder(const Path& root, const Plan& plan) {
    traceHolder(root, transactionFiles(root, plan));
}

}  // namespace tolvarine
