#include "transaction/installation_lock.h"

#include <string>

#include "core/trace.h"
#include "platform/path_text.h"
#include "transaction/leftovers.h"

namespace tolvarine {

static_assert(LockWaitMs == 30000, "the Busy trace line names a wait of 30 s");

ExitCode InstallationLock::acquire(const Path& root, std::string_view who) {
    const Path path = joinPath(root, pathFromAscii(LockFileName));
    switch (system().lockFile(path, LockWaitMs, handle_)) {
        case LockOutcome::Acquired:
            held_ = true;
            return ExitCode::Ok;
        case LockOutcome::Busy:
            appendTrace(root, traceText<TraceLine::LockBusy>(who));
            return ExitCode::Busy;
        case LockOutcome::Failed:
            break;
    }
    appendTrace(root, traceText<TraceLine::LockFailed>(who));
    return ExitCode::IoFailed;
}

bool InstallationLock::tryAcquire(const Path& root) {
    const Path path = joinPath(root, pathFromAscii(LockFileName));
    held_ = system().lockFile(path, 0, handle_) == LockOutcome::Acquired;
    return held_;
}

void InstallationLock::release() {
    if (held_) system().unlockFile(handle_);
    held_ = false;
}

ExitCode readJournalHeld(const Path& root, std::string_view who, JournalReading& journal) {
    journal = readJournal(root);
    if (!journal.temporary) return ExitCode::Ok;
    if (!adoptTemporaryJournal(root)) {
        appendTrace(root, traceText<TraceLine::TemporaryJournalStuck>(who));
        return ExitCode::IoFailed;
    }
    journal = readJournal(root);
    return ExitCode::Ok;
}

namespace {

ExitCode actHeld(const Path& root, std::string_view who,
                 const std::function<ExitCode(const JournalReading&)>& action) {
    JournalReading fresh;
    if (const ExitCode read = readJournalHeld(root, who, fresh); read != ExitCode::Ok) return read;
    if (leavesBackups(root, fresh)) (void)removeTransactionBackups(root, fresh.plan, who);
    return action(fresh);
}

}  // namespace

ExitCode withJournal(const Path& root, std::string_view who,
                     const std::function<ExitCode(const JournalReading&)>& action) {
    const JournalReading first = readJournal(root);
    InstallationLock lock;
    if (first.mayLeadToWrites()) {
        if (const ExitCode held = lock.acquire(root, who); held != ExitCode::Ok) return held;
        return actHeld(root, who, action);
    }
    if (!leavesBackups(root, first)) return action(first);
    // Leftovers alone are worth no wait: whoever holds the lock is a helper that removes them.
    if (lock.tryAcquire(root)) return actHeld(root, who, action);
    traceBackupsNotRemoved(root, first.plan, who);
    return action(first);
}

}  // namespace tolvarine
