#include "transaction/installation_lock.h"

#include <string>

#include "core/trace.h"

namespace tolvarine {

Outcome InstallationLock::acquire(const Installation& installation, std::string_view who) {
    const LockResult lock =
        installation.system().lockFile(installation.lockPath(), LockWaitMs, handle_);
    switch (lock.outcome) {
        case LockOutcome::Acquired:
            system_ = &installation.system();
            held_ = true;
            return Outcome::done();
        case LockOutcome::Busy:
            appendTrace(installation, std::string(who) +
                                  ": installation lock still held by another helper after " +
                                  std::to_string(LockWaitMs / 1000) + " s, Busy");
            return Outcome::at(ExitCode::Busy, Step::Lock);
        case LockOutcome::Failed:
            break;
    }
    appendTrace(installation, std::string(who) + ": installation lock cannot be opened, IoFailed");
    return Outcome::failed(ExitCode::IoFailed, Step::Lock, IoResult::failed(lock.error));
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
        appendTrace(installation,
                    std::string(who) + ": temporary journal cannot be put in place, IoFailed");
        return Outcome::failed(ExitCode::IoFailed, Step::TemporaryJournal, adopted);
    }
    journal = readJournal(installation);
    return Outcome::done();
}

Outcome withJournal(const Installation& installation, std::string_view who,
                    const std::function<Outcome(const JournalReading&)>& action) {
    const JournalReading first = readJournal(installation);
    if (!first.mayLeadToWrites()) return action(first);
    InstallationLock lock;
    if (Outcome held = lock.acquire(installation, who); !held.ok()) return held;
    JournalReading fresh;
    if (Outcome read = readJournalHeld(installation, who, fresh); !read.ok()) return read;
    return action(fresh);
}

}  // namespace tolvarine
