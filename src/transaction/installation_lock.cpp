#include "transaction/installation_lock.h"

#include <string>

#include "core/trace.h"
#include "platform/path_text.h"

namespace tolvarine {

Outcome InstallationLock::acquire(const Path& root, std::string_view who) {
    const Path path = joinPath(root, pathFromAscii(LockFileName));
    const LockResult lock = system().lockFile(path, LockWaitMs, handle_);
    switch (lock.outcome) {
        case LockOutcome::Acquired:
            held_ = true;
            return Outcome::done();
        case LockOutcome::Busy:
            appendTrace(root, std::string(who) +
                                  ": installation lock still held by another helper after " +
                                  std::to_string(LockWaitMs / 1000) + " s, Busy");
            return Outcome::at(ExitCode::Busy, Step::Lock);
        case LockOutcome::Failed:
            break;
    }
    appendTrace(root, std::string(who) + ": installation lock cannot be opened, IoFailed");
    return Outcome::failed(ExitCode::IoFailed, Step::Lock, IoResult::failed(lock.error));
}

void InstallationLock::release() {
    if (held_) system().unlockFile(handle_);
    held_ = false;
}

Outcome readJournalHeld(const Path& root, std::string_view who, JournalReading& journal) {
    journal = readJournal(root);
    if (!journal.temporary) return Outcome::done();
    if (const IoResult adopted = adoptTemporaryJournal(root); !adopted) {
        appendTrace(root,
                    std::string(who) + ": temporary journal cannot be put in place, IoFailed");
        return Outcome::failed(ExitCode::IoFailed, Step::TemporaryJournal, adopted);
    }
    journal = readJournal(root);
    return Outcome::done();
}

Outcome withJournal(const Path& root, std::string_view who,
                    const std::function<Outcome(const JournalReading&)>& action) {
    const JournalReading first = readJournal(root);
    if (!first.mayLeadToWrites()) return action(first);
    InstallationLock lock;
    if (Outcome held = lock.acquire(root, who); !held.ok()) return held;
    JournalReading fresh;
    if (Outcome read = readJournalHeld(root, who, fresh); !read.ok()) return read;
    return action(fresh);
}

}  // namespace tolvarine
