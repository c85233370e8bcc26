#include "transaction/locked_command.h"

#include "core/trace.h"
#include "record/last_update.h"
#include "record/result_record.h"
#include "release/trust_change.h"
#include "transaction/installation_lock.h"
#include "transaction/leftovers.h"
#include "transaction/rollback_ending.h"

namespace tolvarine {

Outcome readJournalHeld(const Installation& installation, const Command& command,
                        JournalReading& journal) {
    journal = readJournal(installation);
    if (!journal.temporary) return Outcome::done();
    if (const Result<void> adopted = adoptTemporaryJournal(installation); !adopted) {
        appendTrace(installation, traceText<TraceLine::TemporaryJournalStuck>(command.traceName));
        return Outcome::failed(ExitCode::IoFailed, Step::TemporaryJournal, adopted)
            .about(installation.temporaryJournalPath());
    }
    journal = readJournal(installation);
    return Outcome::done();
}

// The last update record outlives the result record, which any later command replaces.
void recordCommandEnd(const Installation& installation, const Command& command,
                      const Outcome& outcome, std::string_view transactionId,
                      const JournalReading* actedOn) {
    // One record for both files, so that they agree to the second. Neither write changes the
    // command's answer.
    const ResultRecord record =
        resultRecordOf(installation.system(), command, outcome, transactionId);
    if (command.word == command::Apply.word)
        (void)writeLastUpdate(installation, LastUpdate{record, false});
    if (actedOn != nullptr) recordRollbackEnding(installation, command, *actedOn, record);
    (void)writeResultRecord(installation, record);
}

void endHeldCommand(const Installation& installation, const Command& command,
                    const Outcome& outcome, std::string_view transactionId,
                    const JournalReading* actedOn) {
    settleTrustChange(installation, command);
    recordCommandEnd(installation, command, outcome, transactionId, actedOn);
}

void recordResultLocked(const Installation& installation, const Command& command,
                        const Outcome& outcome, std::string_view transactionId) {
    InstallationLock lock;
    if (lock.tryAcquire(installation, LockWaitMs))
        recordCommandEnd(installation, command, outcome, transactionId);
}

namespace {

// The record's last, while the lock is still held: a helper waiting for it finds the record of
// the command before it already written.
Outcome actHeld(const Installation& installation, const Command& command,
                const std::function<Outcome(const JournalReading&)>& action) {
    JournalReading fresh;
    Outcome answer = readJournalHeld(installation, command, fresh);
    const bool parsed = fresh.kind == JournalReading::Kind::Parsed;
    const std::string_view transactionId =
        parsed ? std::string_view(fresh.plan.transactionId) : std::string_view();
    if (!answer.ok()) {
        recordCommandEnd(installation, command, answer, transactionId);
        return answer;
    }
    if (leavesBackups(installation, fresh))
        (void)removeTransactionBackups(installation, fresh.plan, command);
    answer = action(fresh);
    endHeldCommand(installation, command, answer, transactionId, &fresh);
    return answer;
}

}  // namespace

Outcome withJournal(const Installation& installation, const Command& command,
                    const std::function<Outcome(const JournalReading&)>& action) {
    const JournalReading first = readJournal(installation);
    InstallationLock lock;
    if (first.mayLeadToWrites()) {
        if (Outcome held = lock.acquire(installation, command); !held.ok()) return held;
        return actHeld(installation, command, action);
    }
    // A journal being replaced that moment may fail to read (Windows keeps a reader out while the
    // rename holds it): only a reading under the lock calls it corrupt, where the lock can be had.
    if (first.kind == JournalReading::Kind::Corrupt)
        return lock.tryAcquire(installation, LockWaitMs) ? actHeld(installation, command, action)
                                                         : action(first);
    const bool backups = leavesBackups(installation, first);
    if (!backups && !leavesTrustChange(installation, first)) return action(first);
    // Leftovers alone are worth no wait: whoever holds the lock is a helper that finishes them.
    if (lock.tryAcquire(installation)) return actHeld(installation, command, action);
    if (backups) traceBackupsNotRemoved(installation, first.plan, command);
    return action(first);
}

}  // namespace tolvarine
