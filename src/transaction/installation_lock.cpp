#include "transaction/installation_lock.h"

#include "core/trace.h"
#include "record/result_record.h"
#include "transaction/leftovers.h"

namespace tolvarine {

static_assert(LockWaitMs == 30000, "the Busy trace line names a wait of 30 s");

LockResult InstallationLock::take(const Installation& installation, std::uint32_t waitMs) {
    const LockResult lock =
        installation.system().lockFile(installation.lockPath(), waitMs, handle_);
    if (lock.outcome == LockOutcome::Acquired) system_ = &installation.system();
    return lock;
}

Outcome InstallationLock::acquire(const Installation& installation, std::string_view who) {
    const LockResult lock = take(installation, LockWaitMs);
    if (lock.outcome == LockOutcome::Acquired) return Outcome::done();
    if (lock.outcome == LockOutcome::Busy) {
        appendTrace(installation, traceText<TraceLine::LockBusy>(who));
        return Outcome::at(ExitCode::Busy, Step::Lock);
    }
    appendTrace(installation, traceText<TraceLine::LockFailed>(who));
    return Outcome::failed(ExitCode::IoFailed, Step::Lock, IoResult::failed(lock.error));
}

bool InstallationLock::tryAcquire(const Installation& installation, std::uint32_t waitMs) {
    return take(installation, waitMs).outcome == LockOutcome::Acquired;
}

void InstallationLock::release() {
    if (system_ != nullptr) system_->unlockFile(handle_);
    system_ = nullptr;
}

Outcome readJournalHeld(const Installation& installation, std::string_view who,
                        JournalReading& journal) {
    journal = readJournal(installation);
    if (!journal.temporary) return Outcome::done();
    if (const IoResult adopted = adoptTemporaryJournal(installation); !adopted) {
        appendTrace(installation, traceText<TraceLine::TemporaryJournalStuck>(who));
        return Outcome::failed(ExitCode::IoFailed, Step::TemporaryJournal, adopted);
    }
    journal = readJournal(installation);
    return Outcome::done();
}

void recordResultLocked(const Installation& installation, std::string_view command,
                        const Outcome& outcome, std::string_view transactionId) {
    InstallationLock lock;
    if (lock.tryAcquire(installation, LockWaitMs))
        recordResult(installation, command, outcome, transactionId);
}

namespace {

// The record's last, while the lock is still held: a helper waiting for it finds the record of
// the command before it already written.
Outcome actHeld(const Installation& installation, std::string_view command, std::string_view who,
                const std::function<Outcome(const JournalReading&)>& action) {
    JournalReading fresh;
    Outcome answer = readJournalHeld(installation, who, fresh);
    if (answer.ok()) {
        if (leavesBackups(installation, fresh))
            (void)removeTransactionBackups(installation, fresh.plan, who);
        answer = action(fresh);
    }
    const bool parsed = fresh.kind == JournalReading::Kind::Parsed;
    recordResult(installation, command, answer, parsed ? fresh.plan.transactionId : "");
    return answer;
}

}  // namespace

Outcome withJournal(const Installation& installation, std::string_view command,
                    std::string_view who,
                    const std::function<Outcome(const JournalReading&)>& action) {
    const JournalReading first = readJournal(installation);
    InstallationLock lock;
    if (first.mayLeadToWrites()) {
        if (Outcome held = lock.acquire(installation, who); !held.ok()) return held;
        return actHeld(installation, command, who, action);
    }
    if (!leavesBackups(installation, first)) return action(first);
    // Leftovers alone are worth no wait: whoever holds the lock is a helper that removes them.
    if (lock.tryAcquire(installation)) return actHeld(installation, command, who, action);
    traceBackupsNotRemoved(installation, first.plan, who);
    return action(first);
}

}  // namespace tolvarine
