/*
 * Finds backup files left by a finished transaction and removes backup directories, one
 * transaction's or all of them. Both removals go through one guarded step that checks the path,
 * removes the tree and traces a failure. The caller gets the error as well, and the backups that
 * stay are found again by the next look at the journal and the disk.
 */
#include "transaction/leftovers.h"

#include <algorithm>

#include "core/trace.h"
#include "platform/system.h"
#include "safety/confinement.h"

namespace tolvarine {
namespace {

// The guards decide before anything goes: a planted link at the directory or on its way would
// otherwise turn the removal onto whatever it points to. removeTree itself unlinks a link inside
// the tree as a link.
Result<void> removeConfined(const Installation& installation, const Path& directory,
                            std::string_view transactionId, const Command& command) {
    System& sys = installation.system();
    // An empty path or a missing directory is already done. A query that fails is not taken for
    // missing and goes on to the guards.
    if (directory.empty() || sys.queryAttributes(directory).presence == Presence::Missing)
        return {};
    // Starts as a refusal, so when either guard says no, the answer is an error with code 0 and
    // removeTree is never called.
    Result<void> removed = SystemError::unreported(Unreported::Refused);
    if (isUnderRoot(installation, directory) && hasNoReparsePoints(installation, directory))
        removed = sys.removeTree(directory);
    if (!removed) {
        appendTrace(installation,
                    traceText<TraceLine::BackupsNotRemoved>(
                        command.traceName, Installation::backupDirectoryText(transactionId)));
    }
    return removed;
}

}  // namespace

bool leavesBackups(const Installation& installation, const JournalReading& journal) {
    if (journal.kind != JournalReading::Kind::Parsed) return false;
    const Plan& plan = journal.plan;
    // Before a final phase the backups are still needed to roll back.
    if (!plan.phase || !isFinalPhase(*plan.phase)) return false;
    return std::any_of(plan.items.begin(), plan.items.end(), [&](const PlanItem& item) {
        const Path backup = installation.previousPathFor(plan.transactionId, item.name);
        return !backup.empty() &&
               installation.system().queryAttributes(backup).presence == Presence::Present;
    });
}

Result<void> removeTransactionBackups(const Installation& installation, const Plan& plan,
                                      const Command& command) {
    return removeConfined(installation, installation.backupDirectory(plan.transactionId),
                          plan.transactionId, command);
}

Result<void> removeAllBackups(const Installation& installation, const Command& command) {
    // With an empty id the trace line names `.tolvarine-previous` alone.
    return removeConfined(installation, installation.previousDirectory(), {}, command);
}

// For a caller that did not get the lock and so never tried the removal, as withJournal does.
void traceBackupsNotRemoved(const Installation& installation, const Plan& plan,
                            const Command& command) {
    appendTrace(installation, traceText<TraceLine::BackupsNotRemoved>(
                                  command.traceName,
                                  Installation::backupDirectoryText(plan.transactionId)));
}

}  // namespace tolvarine
