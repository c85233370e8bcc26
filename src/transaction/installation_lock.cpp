/*
 * Takes and lets go of the lock file through the installation's System. acquire and tryAcquire
 * both go through take, which remembers the System only once the lock is held; release goes by
 * that pointer. acquire turns a failed take into a traced Outcome, tryAcquire into a plain false.
 */
#include "transaction/installation_lock.h"

#include "core/trace.h"

namespace tolvarine {

static_assert(LockWaitMs == 30000, "the Busy trace line names a wait of 30 s");

LockResult InstallationLock::take(const Installation& installation, std::uint32_t waitMs) {
    const LockResult lock =
        installation.system().lockFile(installation.lockPath(), waitMs, handle_);
    // system_ stays null here, so the destructor unlocks nothing after a failed take.
    if (lock.outcome != LockOutcome::Acquired) return lock;
    system_ = &installation.system();
    // Only a holder rotates, so no two helpers rename the log at once.
    rotateTraceIfFull(installation);
    return lock;
}

Outcome InstallationLock::acquire(const Installation& installation, const Command& command) {
    const LockResult lock = take(installation, LockWaitMs);
    if (lock.outcome == LockOutcome::Acquired) return Outcome::done();
    const Path file = installation.lockPath();
    if (lock.outcome == LockOutcome::Busy) {
        appendTrace(installation, traceText<TraceLine::LockBusy>(command.traceName));
        return Outcome::at(ExitCode::Busy, Step::Lock).about(file);
    }
    appendTrace(installation, traceText<TraceLine::LockFailed>(command.traceName));
    return Outcome::failed(ExitCode::IoFailed, Step::Lock, IoResult::failed(lock.error))
        .about(file);
}

bool InstallationLock::tryAcquire(const Installation& installation, std::uint32_t waitMs) {
    return take(installation, waitMs).outcome == LockOutcome::Acquired;
}

void InstallationLock::release() {
    // The pointer, not handle_, tells whether the lock is held: the destructor's call after an
    // explicit release does nothing.
    if (system_ != nullptr) system_->unlockFile(handle_);
    system_ = nullptr;
}

}  // namespace tolvarine
