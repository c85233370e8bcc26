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
ExitCode checkInstallation(const Path& root, const Plan& plan, std::vector<ItemPaths>& paths) {
    std::uint64_t available = 0;
    if (!system().freeSpace(root, available)) return ExitCode::IoFailed;
    std::uint64_t required = 0;
    for (const PlanItem& item : plan.items) {
        ItemPaths itemPaths;
        if (!itemPathsFor(root, plan, item, itemPaths) ||
            !hasNoReparsePoints(root, itemPaths.installed))
            return ExitCode::PathRejected;
        required += item.size;
        paths.push_back(std::move(itemPaths));
    }
    return available < required ? ExitCode::IoFailed : ExitCode::Ok;
}

// The backup directory may have been planted before this run (a link to elsewhere). Containment
// is judged before anything is created, so that no directory is ever made at a link's far end;
// the walk for reparse points needs the directory to exist, so it comes after.
bool backupDirectoryReady(const Path& root, const Plan& plan) {
    const Path directory = transactionBackupDirectory(root, plan);
    return !directory.empty() && isUnderRoot(root, directory) && createDirectories(directory) &&
           hasNoReparsePoints(root, directory);
}

// The moves of one loop reach stable storage together, before the next journal phase: each
// directory they touched is flushed once.
bool flushMoves(const std::vector<ItemPaths>& paths, Path ItemPaths::*from, Path ItemPaths::*to) {
    std::vector<Path> ends;
    for (const ItemPaths& p : paths) ends.insert(ends.end(), {p.*from, p.*to});
    return flushDirectoriesOf(ends);
}

bool moveCurrentToPrevious(const Path& root, const Plan& plan,
                           const std::vector<ItemPaths>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!isRegularFile(paths[i].installed)) return false;
        if (i == 0 && !backupDirectoryReady(root, plan)) return false;
        if (!moveWithParents(paths[i].installed, paths[i].backup)) return false;
    }
    return flushMoves(paths, &ItemPaths::installed, &ItemPaths::backup);
}

bool moveStagedToCurrent(const std::vector<ItemPaths>& paths) {
    for (const ItemPaths& p : paths) {
        if (!moveWithParents(p.staged, p.installed)) return false;
    }
    return flushMoves(paths, &ItemPaths::staged, &ItemPaths::installed);
}

// A failure after the first move is undone at once. The answer is IoFailed either way; an
// unfinished rollback leaves the journal unfinished too, so the next command tries again.
ExitCode rollBack(const Path& root, const Plan& plan, std::string_view reason) {
    traceTransactionHolder(root, plan);
    (void)restore(root, plan, reason);
    return ExitCode::IoFailed;
}

// Journals each stage before the next one starts, so that recover can always undo it.
ExitCode install(const Path& root, const Plan& plan, const std::vector<ItemPaths>& paths) {
    if (!writeJournal(root, plan, phase::Prepared)) return ExitCode::IoFailed;
    appendTrace(root, traceText<TraceLine::ApplyJournaledPrepared>(plan.transactionId));
    if (!moveCurrentToPrevious(root, plan, paths))
        return rollBack(root, plan, "move-current-to-previous-failed");
    if (!writeJournal(root, plan, phase::CurrentMovedToPrevious))
        return rollBack(root, plan, "journal-current_moved_to_previous-failed");
    appendTrace(root, traceText<TraceLine::ApplyCurrentMoved>());
    if (!moveStagedToCurrent(paths)) return rollBack(root, plan, "move-staged-to-current-failed");
    if (!writeJournal(root, plan, phase::StagedMovedToCurrent))
        return rollBack(root, plan, "journal-staged_moved_to_current-failed");
    if (!writeJournal(root, plan, phase::AwaitingBootOk))
        return rollBack(root, plan, "journal-awaiting_boot_ok-failed");
    appendTrace(root, traceText<TraceLine::ApplyAwaitingBootOk>());
    return ExitCode::Ok;
}

// The new release is installed by now: neither a refused path nor a failed start rolls it back;
// the boot handshake or a later recover decides its fate.
ExitCode restart(const Path& root, const Path& restartPath) {
    if (!isUnderRoot(root, restartPath) || !hasNoReparsePoints(root, restartPath) ||
        !isRegularFile(restartPath)) {
        appendTrace(root, traceText<TraceLine::ApplyRestartRejected>());
        return ExitCode::PathRejected;
    }
    const StartResult started = system().startProcess(restartPath, root);
    if (!started.started) {
        // The same words on every system, so that the log reads alike wherever it was written.
        appendTrace(root, traceText<TraceLine::ApplyStartFailed>(std::to_string(started.error)));
        return ExitCode::IoFailed;
    }
    appendTrace(root, traceText<TraceLine::ApplyRestartLaunched>(std::to_string(started.pid)));
    return ExitCode::Ok;
}

// An unfinished earlier transaction is rolled back before this plan is even read, but never
// under the feet of the application that is still exiting: its files may still be open.
ExitCode recoverEarlier(const Path& root, std::uint64_t waitPid, std::uint64_t timeoutMs,
                        bool& waited) {
    JournalReading journal;
    if (const ExitCode read = readJournalHeld(root, "apply", journal); read != ExitCode::Ok)
        return read;
    if (journal.mayLeadToWrites()) {
        if (waitForProcessExit(waitPid, timeoutMs) != ExitCode::Ok) return ExitCode::WaitFailed;
        waited = true;
    }
    return recoverJournal(root, journal);
}

// Everything that may write, done while the installation lock is held.
ExitCode applyHeld(const Path& root, const Path& planPath, std::uint64_t waitPid,
                   std::uint64_t timeoutMs) {
    bool waited = false;
    if (const ExitCode recovered = recoverEarlier(root, waitPid, timeoutMs, waited);
        recovered != ExitCode::Ok)
        return recovered;
    // No transaction is unfinished now, so no backup is needed: those of finished ones go, and
    // the free-space check below no longer counts them. A failure is traced and changes nothing.
    (void)removeAllBackups(root, "apply");
    Plan plan;
    if (!parsePlan(planPath, plan, ParseMode::PlanFile)) return ExitCode::VerifyFailed;
    if (!stagedReleaseAccepted(root, plan)) return ExitCode::VerifyFailed;
    if (!waited && waitForProcessExit(waitPid, timeoutMs) != ExitCode::Ok)
        return ExitCode::WaitFailed;
    std::vector<ItemPaths> paths;
    if (const ExitCode checked = checkInstallation(root, plan, paths); checked != ExitCode::Ok)
        return checked;
    return install(root, plan, paths);
}

}  // namespace

ExitCode apply(const Path& root, const Path& planPath, std::uint64_t waitPid,
               std::uint64_t timeoutMs, const std::optional<Path>& restartPath) {
    if (!planPathAccepted(root, planPath)) return ExitCode::PathRejected;
    InstallationLock lock;
    if (const ExitCode held = lock.acquire(root, "apply"); held != ExitCode::Ok) return held;
    if (const ExitCode installed = applyHeld(root, planPath, waitPid, timeoutMs);
        installed != ExitCode::Ok)
        return installed;
    // The restarted application's own prepare-boot must not wait for this helper.
    lock.release();
    if (!restartPath) return ExitCode::Ok;
    return restart(root, *restartPath);
}

}  // namespace tolvarine
