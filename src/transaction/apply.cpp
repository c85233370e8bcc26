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
#include "transaction/leftovers.h"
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

bool isRegularFile(System& system, const Path& path) {
    const FileInfo info = system.queryFile(path);
    return info.presence == Presence::Present && info.regular;
}

// The staged path converted exactly as verifyStagedItems converted it, so a text that passed
// there converts here too; a name that cannot become a path is refused like a missing file.
bool itemPathsFor(const Installation& installation, const Plan& plan, const PlanItem& item,
                  ItemPaths& paths) {
    if (!installation.itemPath(item.name, paths.installed)) return false;
    if (!installation.itemPath(item.stagedPath, paths.staged)) return false;
    paths.backup = previousPathFor(installation, plan, item.name);
    return !paths.backup.empty();
}

// Free space first, then every installed path (which must exist, free of reparse points), then
// the comparison: the order in which the failures are reported.
Outcome checkInstallation(const Installation& installation, const Plan& plan,
                          std::vector<ItemPaths>& paths) {
    std::uint64_t available = 0;
    if (!installation.system().freeSpace(installation.root(), available))
        return Outcome::at(ExitCode::IoFailed, Step::FreeSpace);
    std::uint64_t required = 0;
    for (const PlanItem& item : plan.items) {
        ItemPaths itemPaths;
        if (!itemPathsFor(installation, plan, item, itemPaths) ||
            !hasNoReparsePoints(installation, itemPaths.installed))
            return Outcome::at(ExitCode::PathRejected, Step::InstalledPath, item.name);
        required += item.size;
        paths.push_back(std::move(itemPaths));
    }
    return available < required ? Outcome::at(ExitCode::IoFailed, Step::Room) : Outcome::done();
}

// The backup directory may have been planted before this run (a link to elsewhere). Containment
// is judged before anything is created, so that no directory is ever made at a link's far end;
// the walk for reparse points needs the directory to exist, so it comes after.
bool backupDirectoryReady(const Installation& installation, const Plan& plan) {
    const Path directory = transactionBackupDirectory(installation, plan);
    return !directory.empty() && isUnderRoot(installation, directory) &&
           createDirectories(installation.system(), directory) &&
           hasNoReparsePoints(installation, directory);
}

Outcome moveFailed(Step step, IoResult io, const PlanItem* item) {
    return Outcome::failed(ExitCode::IoFailed, step, io, item != nullptr ? item->name : "");
}

// The moves of one loop reach stable storage together, before the next journal phase: each
// directory they touched is flushed once. A failed flush fails the loop's step.
Outcome flushMoves(System& system, Step step, const std::vector<ItemPaths>& paths,
                   Path ItemPaths::*from, Path ItemPaths::*to) {
    std::vector<Path> ends;
    for (const ItemPaths& p : paths) ends.insert(ends.end(), {p.*from, p.*to});
    const IoResult flushed = flushDirectoriesOf(system, ends);
    return flushed ? Outcome::done() : moveFailed(step, flushed, nullptr);
}

Outcome moveCurrentToPrevious(const Installation& installation, const Plan& plan,
                              const std::vector<ItemPaths>& paths) {
    constexpr Step step = Step::MoveCurrentToPrevious;
    System& sys = installation.system();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!isRegularFile(sys, paths[i].installed))
            return Outcome::at(ExitCode::IoFailed, step, plan.items[i].name);
        if (i == 0 && !backupDirectoryReady(installation, plan))
            return Outcome::at(ExitCode::IoFailed, Step::BackupDirectory);
        if (const IoResult moved = moveWithParents(sys, paths[i].installed, paths[i].backup);
            !moved)
            return moveFailed(step, moved, &plan.items[i]);
    }
    return flushMoves(sys, step, paths, &ItemPaths::installed, &ItemPaths::backup);
}

Outcome moveStagedToCurrent(System& sys, const Plan& plan, const std::vector<ItemPaths>& paths) {
    constexpr Step step = Step::MoveStagedToCurrent;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (const IoResult moved = moveWithParents(sys, paths[i].staged, paths[i].installed);
            !moved)
            return moveFailed(step, moved, &plan.items[i]);
    }
    return flushMoves(sys, step, paths, &ItemPaths::staged, &ItemPaths::installed);
}

// A failure after the first move is undone at once, from the phase the journal still holds. The
// answer is the failure's either way; an unfinished rollback leaves the journal unfinished too,
// so the next command tries again.
Outcome undoFailedStep(const Installation& installation, const Plan& plan,
                       std::string_view reason, Outcome failure) {
    traceTransactionHolder(installation, plan);
    (void)rollBack(installation, plan, Writer::Apply, reason);
    return failure;
}

// Journals each stage before the next one starts, so that recover can always undo it.
Outcome install(const Installation& installation, Plan plan,
                const std::vector<ItemPaths>& paths) {
    if (Outcome journaled = advanceJournal(installation, plan, Phase::Prepared); !journaled.ok())
        return journaled;
    appendTrace(installation, traceText<TraceLine::ApplyJournaledPrepared>(plan.transactionId));
    if (Outcome moved = moveCurrentToPrevious(installation, plan, paths); !moved.ok())
        return undoFailedStep(installation, plan, "move-current-to-previous-failed",
                              std::move(moved));
    if (Outcome journaled = advanceJournal(installation, plan, Phase::CurrentMovedToPrevious);
        !journaled.ok())
        return undoFailedStep(installation, plan, "journal-current_moved_to_previous-failed",
                              std::move(journaled));
    appendTrace(installation, traceText<TraceLine::ApplyCurrentMoved>());
    if (Outcome moved = moveStagedToCurrent(installation.system(), plan, paths); !moved.ok())
        return undoFailedStep(installation, plan, "move-staged-to-current-failed",
                              std::move(moved));
    if (Outcome journaled = advanceJournal(installation, plan, Phase::StagedMovedToCurrent);
        !journaled.ok())
        return undoFailedStep(installation, plan, "journal-staged_moved_to_current-failed",
                              std::move(journaled));
    if (Outcome journaled = advanceJournal(installation, plan, Phase::AwaitingBootOk);
        !journaled.ok())
        return undoFailedStep(installation, plan, "journal-awaiting_boot_ok-failed",
                              std::move(journaled));
    appendTrace(installation, traceText<TraceLine::ApplyAwaitingBootOk>());
    return Outcome::done();
}

// The new release is installed by now: neither a refused path nor a failed start rolls it back;
// the boot handshake or a later recover decides its fate.
Outcome restart(const Installation& installation, const Path& restartPath) {
    if (!isUnderRoot(installation, restartPath) || !hasNoReparsePoints(installation, restartPath) ||
        !isRegularFile(installation.system(), restartPath)) {
        appendTrace(installation, traceText<TraceLine::ApplyRestartRejected>());
        return Outcome::at(ExitCode::PathRejected, Step::RestartPath);
    }
    const StartResult started =
        installation.system().startProcess(restartPath, installation.root());
    if (!started.started) {
        // The same words on every system, so that the log reads alike wherever it was written.
        appendTrace(installation,
                    traceText<TraceLine::ApplyStartFailed>(std::to_string(started.error)));
        return Outcome::failed(ExitCode::IoFailed, Step::RestartStart,
                               IoResult::failed(started.error));
    }
    appendTrace(installation,
                traceText<TraceLine::ApplyRestartLaunched>(std::to_string(started.pid)));
    return Outcome::done();
}

// An unfinished earlier transaction is rolled back before this plan is even read, but never
// under the feet of the application that is still exiting: its files may still be open.
Outcome recoverEarlier(const Installation& installation, std::uint64_t waitPid,
                       std::uint64_t timeoutMs, bool& waited) {
    JournalReading journal;
    if (Outcome read = readJournalHeld(installation, "apply", journal); !read.ok()) return read;
    if (journal.mayLeadToWrites()) {
        if (Outcome exited = waitForProcessExit(installation.system(), waitPid, timeoutMs);
            !exited.ok())
            return Outcome::at(ExitCode::WaitFailed, Step::WaitForExit);
        waited = true;
    }
    return recoverJournal(installation, journal);
}

// Everything that may write, done while the installation lock is held.
Outcome applyHeld(const Installation& installation, const Path& planPath, std::uint64_t waitPid,
                  std::uint64_t timeoutMs) {
    bool waited = false;
    if (Outcome recovered = recoverEarlier(installation, waitPid, timeoutMs, waited);
        !recovered.ok())
        return recovered;
    // No transaction is unfinished now, so no backup is needed: those of finished ones go, and
    // the free-space check below no longer counts them. A failure is traced and changes nothing.
    (void)removeAllBackups(installation, "apply");
    Plan plan;
    if (!parsePlan(installation.system(), planPath, plan, ParseMode::PlanFile))
        return Outcome::at(ExitCode::VerifyFailed, Step::PlanRead);
    if (Outcome accepted = stagedReleaseAccepted(installation, plan); !accepted.ok())
        return accepted;
    if (!waited) {
        if (Outcome exited = waitForProcessExit(installation.system(), waitPid, timeoutMs);
            !exited.ok())
            return Outcome::at(ExitCode::WaitFailed, Step::WaitForExit);
    }
    std::vector<ItemPaths> paths;
    if (Outcome checked = checkInstallation(installation, plan, paths); !checked.ok())
        return checked;
    return install(installation, plan, paths);
}

}  // namespace

Outcome apply(const Installation& installation, const Path& planPath, std::uint64_t waitPid,
              std::uint64_t timeoutMs, const std::optional<Path>& restartPath) {
    if (Outcome accepted = planPathAccepted(installation, planPath); !accepted.ok())
        return accepted;
    InstallationLock lock;
    if (Outcome held = lock.acquire(installation, "apply"); !held.ok()) return held;
    if (Outcome installed = applyHeld(installation, planPath, waitPid, timeoutMs); !installed.ok())
        return installed;
    // The restarted application's own prepare-boot must not wait for this helper.
    lock.release();
    if (!restartPath) return Outcome::done();
    return restart(installation, *restartPath);
}

}  // namespace tolvarine
