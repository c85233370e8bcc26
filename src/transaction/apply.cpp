#include "transaction/apply.h"

#include <string>
#include <vector>

#include "core/trace.h"
#include "platform/system.h"
#include "record/journal.h"
#include "record/record_reader.h"
#include "record/result_record.h"
#include "release/trust_change.h"
#include "safety/confinement.h"
#include "safety/verification.h"
#include "transaction/held_files.h"
#include "transaction/installation_lock.h"
#include "transaction/leftovers.h"
#include "transaction/locked_command.h"
#include "transaction/move.h"
#include "transaction/plan_check.h"
#include "transaction/process_wait.h"
#include "transaction/recover.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

// Where one content file lies now, where its new version is staged, and where its backup goes.
struct ItemPaths {
    Path installed, staged, backup;
};

bool isRegularFile(System& system, const Path& path) {
    const FileInfo info = system.queryFile(path);
    return info.presence == Presence::Present && info.regular;
}

// Free space first, then every installed path (which must exist, free of reparse points), then
// the comparison: the order in which the failures are reported. The staged path is converted
// exactly as verifyStagedItems converted it, so a text that passed there converts here too; a
// name that cannot become a path is refused like a missing file.
Outcome checkInstallation(const Installation& installation, const Plan& plan,
                          std::vector<ItemPaths>& paths) {
    const Result<std::uint64_t> available = installation.system().freeSpace(installation.root());
    if (!available) return Outcome::at(ExitCode::IoFailed, Step::FreeSpace);
    std::uint64_t required = 0;
    for (const PlanItem& item : plan.items) {
        ItemPaths p{{}, {}, installation.previousPathFor(plan.transactionId, item.name)};
        if (!installation.itemPath(item.name, p.installed) ||
            !installation.itemPath(item.stagedPath, p.staged) || p.backup.empty() ||
            !hasNoReparsePoints(installation, p.installed))
            return Outcome::at(ExitCode::PathRejected, Step::InstalledPath, item.name);
        required += item.size;
        paths.push_back(std::move(p));
    }
    return *available < required ? Outcome::at(ExitCode::IoFailed, Step::Room) : Outcome::done();
}

// The first item whose file at `where` is no longer the one hashed (lstat: a link swapped in is a
// change too); Done when none is. `renamed` once the staged files were moved into place.
Outcome changedItem(const Installation& installation, const Plan& plan,
                    const std::vector<ItemPaths>& paths, const VerifiedFiles& seen,
                    Path ItemPaths::*where, bool renamed) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const FileIdentity now = installation.system().entryIdentity(paths[i].*where);
        if (i >= seen.identities.size() || !unchangedSince(seen.identities[i], now, renamed))
            return Outcome::at(ExitCode::VerifyFailed, Step::ItemChanged, plan.items[i].name)
                .about(paths[i].*where);
    }
    return Outcome::done();
}

// The backup directory may have been planted before this run (a link to elsewhere). Containment
// is judged before anything is created, so that no directory is ever made at a link's far end;
// the walk for reparse points needs the directory to exist, so it comes after.
Outcome createBackupDirectory(const Installation& installation, const Plan& plan) {
    const Path directory = installation.backupDirectory(plan.transactionId);
    Outcome refused = Outcome::at(ExitCode::IoFailed, Step::BackupDirectory).about(directory);
    if (directory.empty() || !isUnderRoot(installation, directory)) return refused;
    if (const Result<void> created = createDirectories(installation.system(), directory); !created)
        return Outcome::failed(ExitCode::IoFailed, Step::BackupDirectory, created).about(directory);
    return hasNoReparsePoints(installation, directory) ? Outcome::done() : refused;
}

// Moves one item's file; a staged file still held since its hash goes through its handle, which
// is closed once it is in place.
Result<void> moveItem(System& system, HeldFiles& held, std::size_t item, const Path& from,
                      const Path& to) {
    FileHandle file{};
    if (!held.holds(item, file)) return moveWithParents(system, from, to);
    const Result<void> moved = moveHeldWithParents(system, file, from, to);
    if (moved) held.release(item);
    return moved;
}

// The moves of one stage, item by item. Into the backup, each installed file must be a regular
// file and the backup directory is created before the first move. The moves reach stable
// storage together, before the next journal phase: each directory they touched is flushed once.
Outcome moveItems(const Installation& installation, const Plan& plan,
                  const std::vector<ItemPaths>& paths, Step step, HeldFiles& held) {
    const bool toBackup = step == Step::MoveCurrentToPrevious;
    Path ItemPaths::*const from = toBackup ? &ItemPaths::installed : &ItemPaths::staged;
    Path ItemPaths::*const to = toBackup ? &ItemPaths::backup : &ItemPaths::installed;
    System& sys = installation.system();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& name = plan.items[i].name;
        if (toBackup && !isRegularFile(sys, paths[i].installed))
            return Outcome::at(ExitCode::IoFailed, step, name).about(paths[i].installed);
        if (toBackup && i == 0) {
            if (Outcome created = createBackupDirectory(installation, plan); !created.ok())
                return created;
        }
        const Result<void> moved = toBackup ? moveWithParents(sys, paths[i].*from, paths[i].*to)
                                        : moveItem(sys, held, i, paths[i].*from, paths[i].*to);
        if (!moved)
            return Outcome::failed(ExitCode::IoFailed, step, moved, name).about(paths[i].*from);
    }
    std::vector<Path> ends;
    for (const ItemPaths& p : paths) ends.insert(ends.end(), {p.*from, p.*to});
    const Result<void> flushed = flushDirectoriesOf(sys, ends);
    return flushed ? Outcome::done() : Outcome::failed(ExitCode::IoFailed, step, flushed);
}

// A failure after the first move is undone at once, from the phase the journal still holds, with
// the reason "<stage>-<suffix>". The staged files still held are let go first: the rollback may
// move them. The answer is the failure's either way; an unfinished rollback leaves the journal
// unfinished too, so the next command tries again.
Outcome undoFailedStep(const Installation& installation, const Plan& plan, HeldFiles& held,
                       const std::string& reason, Outcome failure) {
    held.releaseAll();
    traceTransactionHolder(installation, plan);
    (void)rollBack(installation, plan, command::Apply, reason);
    return failure;
}

// The moves that bring the installation to `phase` before it is journaled; Done for none.
Step movesInto(Phase phase) {
    if (phase == Phase::CurrentMovedToPrevious) return Step::MoveCurrentToPrevious;
    if (phase == Phase::StagedMovedToCurrent) return Step::MoveStagedToCurrent;
    return Step::Done;
}

// The trace line once `phase` is journaled; empty for none.
std::string traceOnceJournaled(Phase phase, const Plan& plan) {
    if (phase == Phase::Prepared)
        return traceText<TraceLine::ApplyJournaledPrepared>(plan.transactionId);
    if (phase == Phase::CurrentMovedToPrevious) return traceText<TraceLine::ApplyCurrentMoved>();
    if (phase == Phase::AwaitingBootOk) return traceText<TraceLine::ApplyAwaitingBootOk>();
    return {};
}

// Follows apply's road through the phase table, journaling each stage before the next one starts
// so that recover can always undo it. A failure names its stage by its step's word, or
// "journal-<phase>"; before the first journal write there is nothing to undo.
Outcome install(const Installation& installation, Plan plan, const std::vector<ItemPaths>& paths,
                VerifiedFiles& seen) {
    for (auto next = forwardFrom(std::nullopt, command::Apply); next;
         next = forwardFrom(*next, command::Apply)) {
        if (const Step moves = movesInto(*next); moves != Step::Done) {
            if (Outcome moved = moveItems(installation, plan, paths, moves, seen.held);
                !moved.ok())
                return undoFailedStep(installation, plan, seen.held,
                                      std::string(stepWord(moves)) + "-failed", std::move(moved));
        }
        // A writer that still held a staged file may have changed it during the moves.
        if (*next == Phase::StagedMovedToCurrent) {
            if (Outcome changed =
                    changedItem(installation, plan, paths, seen, &ItemPaths::installed, true);
                !changed.ok())
                return undoFailedStep(installation, plan, seen.held, "staged-file-changed",
                                      std::move(changed));
        }
        if (Outcome journaled = advanceJournal(installation, plan, *next, command::Apply);
            !journaled.ok()) {
            if (!plan.phase) return journaled;
            return undoFailedStep(installation, plan, seen.held,
                                  "journal-" + std::string(phaseWord(*next)) + "-failed",
                                  std::move(journaled));
        }
        if (const std::string line = traceOnceJournaled(*next, plan); !line.empty())
            appendTrace(installation, line);
    }
    return Outcome::done();
}

// The new release is installed by now: neither a refused path nor a failed start rolls it back;
// the boot handshake or a later recover decides its fate.
Outcome restartAccepted(const Installation& installation, const Path& restartPath) {
    const Placement placement = rootPlacement(installation, restartPath);
    if (placement == Placement::Inside && hasNoReparsePoints(installation, restartPath) &&
        isRegularFile(installation.system(), restartPath))
        return Outcome::done();
    appendTrace(installation, traceText<TraceLine::ApplyRestartRejected>());
    const bool tooLong = placement == Placement::Unresolvable;
    return Outcome::at(ExitCode::PathRejected, tooLong ? Step::PathUnresolvable : Step::RestartPath)
        .about(restartPath);
}

Outcome startRestart(const Installation& installation, const Path& restartPath) {
    const Result<std::uint32_t> started =
        installation.system().startProcess(restartPath, installation.root());
    if (!started) {
        // The same words on every system, so that the log reads alike wherever it was written.
        appendTrace(installation,
                    traceText<TraceLine::ApplyStartFailed>(std::to_string(started.error().code)));
        return Outcome::failed(ExitCode::IoFailed, Step::RestartStart, started.error())
            .about(restartPath);
    }
    appendTrace(installation,
                traceText<TraceLine::ApplyRestartLaunched>(std::to_string(*started)));
    return Outcome::done();
}

// Any other answer of the wait than the old process's end, a refused value included, fails it.
Outcome waitForOldProcess(const Installation& installation, std::uint64_t waitPid,
                        std::uint64_t timeoutMs) {
    if (waitForProcessExit(installation.system(), waitPid, timeoutMs).ok()) return Outcome::done();
    return Outcome::at(ExitCode::WaitFailed, Step::WaitForExit);
}

// What apply was asked to do.
struct ApplyRequest {
    const Path& planPath;
    std::uint64_t waitPid;
    std::uint64_t timeoutMs;
    const std::optional<Path>& restartPath;
};

// What the end of apply needs to know of its run.
struct ApplyRun {
    std::string transactionId;  ///< the plan's, once it is read
    bool waited = false;  ///< the old process was waited for and has ended
    bool relaunch = false;  ///< a failure after which the application is to come back
};

// Everything that may write, done while the installation lock is held. An unfinished earlier
// transaction is rolled back before this plan is even read, but never under the feet of the
// application that is still exiting: its files may still be open.
Outcome applyHeld(const Installation& installation, const ApplyRequest& request, ApplyRun& run) {
    const Path& planPath = request.planPath;
    const std::uint64_t waitPid = request.waitPid, timeoutMs = request.timeoutMs;
    std::string& transactionId = run.transactionId;
    JournalReading journal;
    if (Outcome read = readJournalHeld(installation, command::Apply, journal); !read.ok())
        return read;
    const bool waited = journal.mayLeadToWrites();
    if (waited) {
        if (Outcome exited = waitForOldProcess(installation, waitPid, timeoutMs); !exited.ok())
            return exited;
        run.waited = true;
    }
    if (Outcome recovered = recoverJournal(installation, journal); !recovered.ok())
        return recovered;
    settleTrustChange(installation, command::Apply);
    // No transaction is unfinished now, so no backup is needed: those of finished ones go, and
    // the free-space check below no longer counts them. A failure is traced and changes nothing.
    (void)removeAllBackups(installation, command::Apply);
    Plan plan;
    if (!parsePlan(installation.system(), planPath, plan, ParseMode::PlanFile))
        return Outcome::at(ExitCode::VerifyFailed, Step::PlanRead);
    transactionId = plan.transactionId;
    // What hashing saw, and the files it held, travel to the moves; the manifest's bytes are the
    // ones its check reads. A file the exiting application still writes is checked after the
    // wait, before any answer that a single pass would give after it.
    VerifiedFiles seen;
    ItemVerdict verdict = stagedReleaseVerdict(installation, plan, &seen);
    const bool deferred = deferredItemsPrecede(plan, seen, verdict);
    if (!deferred && !verdict.ok()) return verdict.outcome();
    if (!waited) {
        if (Outcome exited = waitForOldProcess(installation, waitPid, timeoutMs); !exited.ok())
            return exited;
        run.waited = true;
    }
    if (deferred) verdict = checkDeferredItems(installation, plan, seen, verdict);
    if (!verdict.ok()) return verdict.outcome();
    // Only now are the manifest's bytes all there: a deferred one is read after the wait.
    std::optional<TrustStore> trusted;
    if (Outcome signedOk = acceptSignedRelease(installation, plan, seen.manifest, seen.signature,
                                               trusted);
        !signedOk.ok())
        return signedOk;
    std::vector<ItemPaths> paths;
    if (Outcome checked = checkInstallation(installation, plan, paths); !checked.ok())
        return checked;
    // The wait may have lasted minutes: a staged file changed meanwhile is refused, unmoved.
    if (Outcome changed = changedItem(installation, plan, paths, seen, &ItemPaths::staged, false);
        !changed.ok())
        return changed;
    if (Outcome pending = writePendingTrust(installation, trusted); !pending.ok()) return pending;
    return install(installation, plan, paths, seen);
}

// Up to the release of the lock, both records written. A root that fails its checks may be no
// directory: nothing is written under it. A wait that failed leaves the old application running,
// and a lock that could not be had is another helper's work: neither is followed by a relaunch.
Outcome applyLocked(const Installation& installation, const ApplyRequest& request, ApplyRun& run) {
    if (Outcome accepted = planPathAccepted(installation, request.planPath); !accepted.ok()) {
        if (accepted.step == Step::RootCheck) return accepted;
        recordResultLocked(installation, command::Apply, accepted, "");
        run.relaunch = true;
        return accepted;
    }
    InstallationLock lock;
    if (Outcome held = lock.acquire(installation, command::Apply); !held.ok()) return held;
    Outcome installed = applyHeld(installation, request, run);
    run.relaunch = !installed.ok() && installed.code != ExitCode::WaitFailed;
    if (installed.ok() && request.restartPath)
        installed = restartAccepted(installation, *request.restartPath);
    // A release that did not reach "prepared" leaves no trust change behind; one installed is in
    // flight, and its pending store stays.
    endHeldCommand(installation, command::Apply, installed, run.transactionId);
    return installed;
}

// The user asked for an update and the application closed for it: whatever failed, it comes
// back on what is installed, but only once the old process has gone. Its answer is traced only.
void relaunchAfterFailure(const Installation& installation, const ApplyRequest& request,
                          const ApplyRun& run) {
    if (!run.waited &&
        !waitForOldProcess(installation, request.waitPid, request.timeoutMs).ok())
        return;
    appendTrace(installation, traceText<TraceLine::ApplyRestartAfterFailure>());
    if (restartAccepted(installation, *request.restartPath).ok())
        (void)startRestart(installation, *request.restartPath);
}

}  // namespace

// The records are the last act under the lock. The restarted application's own prepare-boot
// must not wait for this helper, so the lock goes before the start; a start that fails after a
// success takes it again to replace the records with that failure.
Outcome apply(const Installation& installation, const Path& planPath, std::uint64_t waitPid,
              std::uint64_t timeoutMs, const std::optional<Path>& restartPath) {
    const ApplyRequest request{planPath, waitPid, timeoutMs, restartPath};
    ApplyRun run;
    const Outcome answer = applyLocked(installation, request, run);
    if (!restartPath) return answer;
    if (!answer.ok()) {
        if (run.relaunch) relaunchAfterFailure(installation, request, run);
        return answer;
    }
    Outcome started = startRestart(installation, *restartPath);
    if (!started.ok()) recordResultLocked(installation, command::Apply, started, run.transactionId);
    return started;
}

}  // namespace tolvarine
