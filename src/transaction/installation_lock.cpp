#include "transaction/installation_lock.h"

#include <string>

#include "core/trace.h"
#include "transaction/leftovers.h"

namespace tolvarine {

static_assert(LockWaitMs == 30000, "the Busy trace line names a wait of 30 s");

Outcome InstallationLock::acquire(const Installation& installation, std::string_view who) {
    const LockResult lock =
        installation.system().lockFile(installation.lockPath(), LockWaitMs, handle_);
    switch (lock.outcome) {
        case LockOutcome::Acquired:
            system_ = &installation.system();
            held_ = true;
            return Outcome::done();
        case LockOutcome::Busy:
            appendTrace(installation, traceText<TraceLine::LockBusy>(who));
            return Outcome::at(ExitCode::Busy, Step::Lock);
        case LockOutcome::Failed:
            break;
    }
    appendTrace(installation, traceText<TraceLine::LockFailed>(who));
    return Outcome::failed(ExitCode::IoFailed, Step::Lock, IoResult::failed(lock.error));
}

bool InstallationLock::tryAcquire(const Installation& installation) {
    held_ = installation.system().lockFile(installation.lockPath(), 0, handle_).outcome ==
            LockOutcome::Acquired;
    if (held_) system_ = &installation.system();
    return held_;
}

void InstallationLock::release() {
    if (held_) system_->unlockFile(handle_);
    held_ = false;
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

namespace {

Outcome actHeld(const Installation& installation, std::string_view who,
                const std::function<Outcome(const JournalReading&)>& action) {
    JournalReading fresh;
    if (Outcome read = readJournalHeld(installation, who, fresh); !read.ok()) return read;
    if (leavesBackups(installation, fresh))
        (void)removeTransactionBackups(installation, fresh.plan, who);
    return action(fresh);
}

}  // namespace

Outcome withJournal(const Installation& installation, std::string_view who,
                    const std::function<Outcome(const JournalReading&)>& action) {
    const JournalReading first = readJournal(installation);
    InstallationLock lock;
    if (first.mayLeadToWrites()) {
        if (Outcome held = lock.acquire(installation, who); !held.ok()) return held;
        return actHeld(installation, who, action);
    }
    if (!leavesBackups(installation, first)) return action(first);
    // Leftovers alone are worth no wait: whoever holds the lock is a helper that removes them.
    if (lock.tryAcquire(installation)) return actHeld(installation, who, action);
    traceBackupsNotRemoved(installation, first.plan, who);
    return action(first);
}

}  // namespace tolvarine
