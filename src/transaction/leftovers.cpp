#include "transaction/leftovers.h"

#include <string>

#include "core/trace.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "safety/confinement.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

void traceNotRemoved(const Path& root, std::string_view who, std::string_view relative) {
    appendTrace(root, traceText<TraceLine::BackupsNotRemoved>(who, relative));
}

// The guards decide before anything goes: a planted link at the directory or on its way would
// otherwise turn the removal onto whatever it points to. removeTree itself unlinks a link inside
// the tree as a link.
bool removeConfined(const Path& root, const Path& directory, std::string_view relative,
                    std::string_view who) {
    if (directory.empty()) return true;
    if (system().queryAttributes(directory).presence == Presence::Missing) return true;
    if (isUnderRoot(root, directory) && hasNoReparsePoints(root, directory) &&
        system().removeTree(directory))
        return true;
    traceNotRemoved(root, who, relative);
    return false;
}

std::string relativeBackupDirectory(const Plan& plan) {
    return std::string(PreviousDirectoryName) + "/" + plan.transactionId;
}

}  // namespace

bool leavesBackups(const Path& root, const JournalReading& journal) {
    if (journal.kind != JournalReading::Kind::Parsed) return false;
    const Plan& plan = journal.plan;
    if (plan.phase != phase::Confirmed && plan.phase != phase::RolledBack) return false;
    for (const PlanItem& item : plan.items) {
        const Path backup = previousPathFor(root, plan, item.name);
        if (!backup.empty() && system().queryAttributes(backup).presence == Presence::Present)
            return true;
    }
    return false;
}

bool removeTransactionBackups(const Path& root, const Plan& plan, std::string_view who) {
    return removeConfined(root, transactionBackupDirectory(root, plan),
                          relativeBackupDirectory(plan), who);
}

bool removeAllBackups(const Path& root, std::string_view who) {
    return removeConfined(root, joinPath(root, pathFromAscii(PreviousDirectoryName)),
                          PreviousDirectoryName, who);
}

void traceBackupsNotRemoved(const Path& root, const Plan& plan, std::string_view who) {
    traceNotRemoved(root, who, relativeBackupDirectory(plan));
}

}  // namespace tolvarine
