/*
 * Turns one attempt on the system's file lock into a hold that ends with the object. Both ways of
 * taking it share a private step that stores the handle and the system, then rotates the trace
 * log; only `acquire` traces a failure. The stored system pointer doubles as the held flag, so a
 * second release does nothing.
 */
#include "transaction/installation_lock.h"

#include "core/trace.h"

namespace tolvarine {

static_assert(LockWaitMs == 30000, "the Busy trace line names a wait of 30 s");

Result<bool> InstallationLock::take(const Installation& installation, std::uint32_t waitMs) {
    const Result<std::optional<FileHandle>> lock =
        installation.system().lockFile(installation.lockPath(), waitMs);
    if (!lock) return lock.error();
    if (!lock->has_value()) return false;
    handle_ = **lock;
    // Kept by address: the system must outlive the hold, since release calls it.
    system_ = &installation.system();
    // Only a holder rotates, so no two helpers rename the log at once.
    rotateTraceIfFull(installation);
    return true;
}

Outcome InstallationLock::acquire(const Installation& installation, const Command& command) {
    const Result<bool> held = take(installation, LockWaitMs);
    if (held && *held) return Outcome::done();
    const Path file = installation.lockPath();
    // No error and no lock: the wait ran out.
    if (held) {
        appendTrace(installation, traceText<TraceLine::LockBusy>(command.traceName));
        return Outcome::at(ExitCode::Busy, Step::Lock).about(file);
    }
    appendTrace(installation, traceText<TraceLine::LockFailed>(command.traceName));
    return Outcome::failed(ExitCode::IoFailed, Step::Lock, held.error()).about(file);
}

bool InstallationLock::tryAcquire(const Installation& installation, std::uint32_t waitMs) {
    const Result<bool> held = take(installation, waitMs);
    return held && *held;
}

void InstallationLock::release() {
    if (system_ != nullptr) system_->unlockFile(handle_);
    system_ = nullptr;
}

}  // namespace tolvarine
