#include "transaction/apply.h"

#include <string>
#include <vector>

#include "core/trace.h"
#include "platform/system.h"
#include "record/journal.h"
#include "record/record_reader.h"
#include "safety/confinement.h"
#include "safety/verification.h"
#include "transaction/held_files.h"
#include "transaction/helper_files.h"
#include "transaction/installation_lock.h"
#include "transaction/move.h"
#include "transaction/plan_check.h"
#include "transaction/process_wait.h"
#include "transaction/recover.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

// Where one content file lies now, where its new version is staged, and where its backup goes.
struct ItemPaths {
    Path installed;
    Path staged;
    Path backup;
};

bool isRegularFile(const Path& path) {
    const FileInfo info = system().queryFile(path);
    return info.presence == Presence::Present && info.regular;
}

// The staged path converted exactly as verifyStagedItems converted it, so a text that passed
// there converts here too; a name that cannot become a path is refused like a missing file.
bool itemPathsFor(const Path& root, const Plan& plan, const PlanItem& item, ItemPaths& paths) {
    if (!itemPath(root, item.name, paths.installed)) return false;
    if (!itemPath(root, item.stagedPath, paths.staged)) return false;
    paths.backup = previousPathFor(root, plan, item.name);
    return !paths.backup.empty();
}

// Free space first, then every installed path (which must exist, free of reparse points), then
// the comparison: the order in which the failures are reported.
Outcome checkInstallation(const Path& root, const Plan& plan, std::vector<ItemPaths>& paths) {
    std::uint64_t available = 0;
    if (!system().freeSpace(root, available))
        return Outcome::at(ExitCode::IoFailed, Step::FreeSpace);
    std::uint64_t required = 0;
    for (const PlanItem& item : plan.items) {
        ItemPaths itemPaths;
        if (!itemPathsFor(root, plan, item, itemPaths) ||
            !hasNoReparsePoints(root, itemPaths.installed))
            return Outcome::at(ExitCode::PathRejected, Step::InstalledPath, item.name);
        required += item.size;
        paths.push_back(std::move(itemPaths));
    }
    return available < required ? Outcome::at(ExitCode::IoFailed, Step::Room) : Outcome::done();
}

// The backup directory may have been planted before this run (a link to elsewhere). Containment
// is judged before anything is created, so that no directory is ever made at a link's far end;
// the walk for reparse points needs the directory to exist, so it comes after.
bool backupDirectoryReady(const Path& root, const Plan& plan) {
    const Path directory = transactionBackupDirectory(root, plan);
    return !directory.empty() && isUnderRoot(root, directory) && createDirectories(directory) &&
           hasNoReparsePoints(root, directory);
}

Outcome moveFailed(Step step, IoResult io, const PlanItem* item) {
    return Outcome::failed(ExitCode::IoFailed, step, io, item != nullptr ? item->name : "");
}

// The moves of one loop reach stable storage together, before the next journal phase: each
// directory they touched is flushed once. A failed flush fails the loop's step.
Outcome flushMoves(Step step, const std::vector<ItemPaths>& paths, Path ItemPaths::*from,
                   Path ItemPaths::*to) {
    std::vector<Path> ends;
    for (const ItemPaths& p : paths) ends.insert(ends.end(), {p.*from, p.*to});
    const IoResult flushed = flushDirectoriesOf(ends);
    return flushed ? Outcome::done() : moveFailed(step, flushed, nullptr);
}

Outcome moveCurrentToPrevious(const Path& root, const Plan& plan,
                              const std::vector<ItemPaths>& paths) {
    constexpr Step step = Step::MoveCurrentToPrevious;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!isRegularFile(paths[i].installed))
            return Outcome::at(ExitCode::IoFailed, step, plan.items[i].name);
        if (i == 0 && !backupDirectoryReady(root, plan))
            return Outcome::at(ExitCode::IoFailed, Step::BackupDirectory);
        if (const IoResult moved = moveWithParents(paths[i].installed, paths[i].backup); !moved)
            return moveFailed(step, moved, &plan.items[i]);
    }
    return flushMoves(step, paths, &ItemPaths::installed, &ItemPaths::backup);
}

Outcome moveStagedToCurrent(const Plan& plan, const std::vector<ItemPaths>& paths) {
    constexpr Step step = Step::MoveStagedToCurrent;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (const IoResult moved = moveWithParents(paths[i].staged, paths[i].installed); !moved)
            return moveFailed(step, moved, &plan.items[i]);
    }
    return flushMoves(step, paths, &ItemPaths::staged, &ItemPaths::installed);
}

// A failure after the first move is undone at once. The answer is the failure's either way; an
// unfinished rollback leaves the journal unfinished too, so the next command tries again.
Outcome rollBack(const Path& root, const Plan& plan, std::string_view reason, Outcome failure) {
    traceTransactionHolder(root, plan);
    (void)restore(root, plan, reason);
    return failure;
}

// Journals each stage before the next one starts, so that recover can always undo it.
Outcome install(const Path& root, const Plan& plan, const std::vector<ItemPaths>& paths) {
    if (Outcome journaled = writeJournal(root, plan, phase::Prepared); !journaled.ok())
        return journaled;
    appendTrace(root, "apply: journaled prepared, tx=" + plan.transactionId);
    if (Outcome moved = moveCurrentToPrevious(root, plan, paths); !moved.ok())
        return rollBack(root, plan, "move-current-to-previous-failed", std::move(moved));
    if (Outcome journaled = writeJournal(root, plan, phase::CurrentMovedToPrevious);
        !journaled.ok())
        return rollBack(root, plan, "journal-current_moved_to_previous-failed",
                        std::move(journaled));
    appendTrace(root, "apply: current moved to previous");
    if (Outcome moved = moveStagedToCurrent(plan, paths); !moved.ok())
        return rollBack(root, plan, "move-staged-to-current-failed", std::move(moved));
    if (Outcome journaled = writeJournal(root, plan, phase::StagedMovedToCurrent);
        !journaled.ok())
        return rollBack(root, plan, "journal-staged_moved_to_current-failed",
                        std::move(journaled));
    if (Outcome journaled = writeJournal(root, plan, phase::AwaitingBootOk); !journaled.ok())
        return rollBack(root, plan, "journal-awaiting_boot_ok-failed", std::move(journaled));
    appendTrace(root, "apply: awaiting_boot_ok journaled, launching restart");
    return Outcome::done();
}

// The new release is installed by now: neither a refused path nor a failed start rolls it back;
// the boot handshake or a later recover decides its fate.
Outcome restart(const Path& root, const Path& restartPath) {
    if (!isUnderRoot(root, restartPath) || !hasNoReparsePoints(root, restartPath) ||
        !isRegularFile(restartPath)) {
        appendTrace(root, "apply: restart path rejected");
        return Outcome::at(ExitCode::PathRejected, Step::RestartPath);
    }
    const StartResult started = system().startProcess(restartPath, root);
    if (!started.started) {
        // The same words on every system, so that the log reads alike wherever it was written.
        appendTrace(root, "apply: CreateProcessW failed, err=" + std::to_string(started.error));
        return Outcome::failed(ExitCode::IoFailed, Step::RestartStart,
                               IoResult::failed(started.error));
    }
    appendTrace(root, "apply: restart launched, newPid=" + std::to_string(started.pid));
    return Outcome::done();
}

// An unfinished earlier transaction is rolled back before this plan is even read, but never
// under the feet of the application that is still exiting: its files may still be open.
Outcome recoverEarlier(const Path& root, std::uint64_t waitPid, std::uint64_t timeoutMs,
                       bool& waited) {
    JournalReading journal;
    if (Outcome read = readJournalHeld(root, "apply", journal); !read.ok()) return read;
    if (journal.mayLeadToWrites()) {
        if (Outcome exited = waitForProcessExit(waitPid, timeoutMs); !exited.ok())
            return Outcome::at(ExitCode::WaitFailed, Step::WaitForExit);
        waited = true;
    }
    return recoverJournal(root, journal);
}

// Everything that may write, done while the installation lock is held.
Outcome applyHeld(const Path& root, const Path& planPath, std::uint64_t waitPid,
                  std::uint64_t timeoutMs) {
    bool waited = false;
    if (Outcome recovered = recoverEarlier(root, waitPid, timeoutMs, waited); !recovered.ok())
        return recovered;
    Plan plan;
    if (!parsePlan(planPath, plan, ParseMode::PlanFile))
        return Outcome::at(ExitCode::VerifyFailed, Step::PlanRead);
    if (Outcome accepted = stagedReleaseAccepted(root, plan); !accepted.ok()) return accepted;
    if (!waited) {
        if (Outcome exited = waitForProcessExit(waitPid, timeoutMs); !exited.ok())
            return Outcome::at(ExitCode::WaitFailed, Step::WaitForExit);
    }
    std::vector<ItemPaths> paths;
    if (Outcome checked = checkInstallation(root, plan, paths); !checked.ok()) return checked;
    return install(root, plan, paths);
}

}  // namespace

Outcome apply(const Path& root, const Path& planPath, std::uint64_t waitPid,
              std::uint64_t timeoutMs, const std::optional<Path>& restartPath) {
    if (Outcome accepted = planPathAccepted(root, planPath); !accepted.ok()) return accepted;
    InstallationLock lock;
    if (Outcome held = lock.acquire(root, "apply"); !held.ok()) return held;
    if (Outcome installed = applyHeld(root, planPath, waitPid, timeoutMs); !installed.ok())
        return installed;
    // The restarted application's own prepare-boot must not wait for this helper.
    lock.release();
    if (!restartPath) return Outcome::done();
    return restart(root, *restartPath);
}

}  // namespace tolvarine
