#include "transaction/rollback_ending.h"

#include "record/last_update.h"
#include "record/phase.h"

namespace tolvarine {
namespace {

// The phases of an update installed by its apply, whose record then said it succeeded.
bool isInstalled(Phase phase) {
    return phase == Phase::AwaitingBootOk || phase == Phase::BootAttemptActive;
}

// Whether `command` rolled the transaction back from an installed phase: the journal has moved
// on to the rollback since (a rollback whose first write failed and that did not finish left it
// as it was; the next start tries again).
bool rolledBackFromInstalled(const Installation& installation, const Plan& before) {
    const JournalReading after = readJournal(installation);
    return after.kind == JournalReading::Kind::Parsed &&
           after.plan.transactionId == before.transactionId &&
           (after.plan.phase == Phase::RollingBack || after.plan.phase == Phase::RolledBack);
}

}  // namespace

void recordRollbackEnding(const Installation& installation, const Command& command,
                          const JournalReading& before, const ResultRecord& ending) {
    // Only the commands that finish a rollback run one at the lock's frame (not confirm).
    if (before.kind != JournalReading::Kind::Parsed || !before.plan.phase ||
        !isTransition(Phase::RollingBack, Phase::RolledBack, command))
        return;
    const Phase phase = *before.plan.phase;
    const bool installed = isInstalled(phase);
    if (!installed && phase != Phase::RollingBack) return;
    if (installed && !rolledBackFromInstalled(installation, before.plan)) return;
    LastUpdateReading last = readLastUpdate(installation);
    if (last.kind != ResultReading::Kind::Read ||
        last.update.record.transactionId != before.plan.transactionId)
        return;
    // A "rolling_back" carries on an earlier rollback: of an installed update only when the record
    // already tells it; otherwise it undoes an apply that failed, and that failure is the ending.
    if (!installed && !last.update.rolledBack) return;
    last.update.rolledBack =
        RolledBack{ending.command, ending.code, ending.step, before.plan.nextSequence};
    last.update.seen = false;
    (void)writeLastUpdate(installation, last.update);
}

}  // namespace tolvarine
