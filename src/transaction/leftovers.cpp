#include "transaction/leftovers.h"

#include <algorithm>
#include <string>

#include "core/trace.h"
#include "platform/system.h"
#include "safety/confinement.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

// The guards decide before anything goes: a planted link at the directory or on its way would
// otherwise turn the removal onto whatever it points to. removeTree itself unlinks a link inside
// the tree as a link.
IoResult removeConfined(const Installation& installation, const Path& directory,
                        std::string_view relative, std::string_view who) {
    System& sys = installation.system();
    if (directory.empty() || sys.queryAttributes(directory).presence == Presence::Missing)
        return {};
    IoResult removed = IoResult::failed(0);
    if (isUnderRoot(installation, directory) && hasNoReparsePoints(installation, directory))
        removed = sys.removeTree(directory);
    if (!removed) appendTrace(installation, traceText<TraceLine::BackupsNotRemoved>(who, relative));
    return removed;
}

std::string relativeBackupDirectory(const Plan& plan) {
    return std::string(PreviousDirectoryName) + "/" + plan.transactionId;
}

}  // namespace

bool leavesBackups(const Installation& installation, const JournalReading& journal) {
    if (journal.kind != JournalReading::Kind::Parsed) return false;
    const Plan& plan = journal.plan;
    if (!plan.phase || !isFinalPhase(*plan.phase)) return false;
    return std::any_of(plan.items.begin(), plan.items.end(), [&](const PlanItem& item) {
        const Path backup = previousPathFor(installation, plan, item.name);
        return !backup.empty() &&
               installation.system().queryAttributes(backup).presence == Presence::Present;
    });
}

IoResult removeTransactionBackups(const Installation& installation, const Plan& plan,
                                  std::string_view who) {
    return removeConfined(installation, installation.backupDirectory(plan.transactionId),
                          relativeBackupDirectory(plan), who);
}

IoResult removeAllBackups(const Installation& installation, std::string_view who) {
    return removeConfined(installation, installation.previousDirectory(), PreviousDirectoryName,
                          who);
}

void traceBackupsNotRemoved(const Installation& installation, const Plan& plan,
                            std::string_view who) {
    appendTrace(installation,
                traceText<TraceLine::BackupsNotRemoved>(who, relativeBackupDirectory(plan)));
}

}  // namespace tolvarine
