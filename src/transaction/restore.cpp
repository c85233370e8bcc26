#include "transaction/restore.h"

#include <cstdint>
#include <string>

#include "core/trace.h"
#include "platform/system.h"
#include "record/journal.h"
#include "record/sequence_file.h"
#include "safety/confinement.h"
#include "transaction/held_files.h"
#include "transaction/move.h"

namespace tolvarine {
namespace {

// Only a real file inside the backup directory is a backup: apply moves real files there and
// never through a link, so a backup reached through a link or junction was planted, and copying
// it would install whatever lies at the far end. Such a backup is neither used nor taken for
// absent: the item stays unfinished until someone looks.
enum class Backup : std::uint8_t { Absent, Trusted, Unusable };

Backup classifyBackup(const Installation& installation, const Path& backup) {
    const FileInfo info = installation.system().queryFile(backup);
    if (info.presence == Presence::Failed) return Backup::Unusable;
    if (info.presence == Presence::Missing || !info.regular) return Backup::Absent;
    return hasNoReparsePoints(installation, backup) ? Backup::Trusted : Backup::Unusable;
}

// What stands at the installed path and is no file (a directory, a link, a junction) is renamed,
// never followed, into the backup directory as "<name>.displaced-<n>", n the first free number:
// a rename over it would fail for ever on a directory, and copying into it would write through a
// link. A query that fails is left to the rename, which then answers with the system's error.
Result<void> displaceNonFile(System& sys, const Path& backup, const Path& current) {
    const Attributes standing = sys.queryAttributes(current);
    if (standing.presence != Presence::Present || (!standing.directory && !standing.reparsePoint))
        return {};
    Path aside;
    for (unsigned n = 1;; ++n) {
        aside = pathWithSuffix(backup, ".displaced-" + std::to_string(n));
        if (sys.queryAttributes(aside).presence != Presence::Present) break;
    }
    return sys.moveFile(current, aside);
}

// The old file comes back as a new file of its own, copied beside the installed path and renamed
// over it, so nothing is ever written into the file that stands there (another account may hold
// a link to it). The backup is deleted only once the renamed copy is on stable storage. Every step
// is safe to repeat: a leftover copy is overwritten, a displaced entry stays displaced.
Result<void> putBack(System& sys, const Path& backup, const Path& current) {
    // A name that cannot become a path gets the system's answer to a copy to no path, and no
    // copy lands beside nothing.
    if (current.empty()) return sys.copyFile(backup, current);
    const Path copy = restoreCopyPathFor(current);
    Result<void> result = displaceNonFile(sys, backup, current);
    if (result) result = sys.copyFile(backup, copy);
    if (result) result = sys.flushFileAt(copy);
    if (result) result = sys.replaceFile(copy, current);
    if (result) result = flushDirectoriesOf(sys, {current});
    if (result) result = sys.deleteFile(backup);
    return result;
}

// Puts one backup back and traces the outcome; done when nothing of the item is left to do.
Outcome restoreItem(const Installation& installation, const Plan& plan, const PlanItem& item) {
    System& sys = installation.system();
    Path current;
    if (!installation.itemPath(item.name, current)) current.clear();
    const Path backupPath = installation.previousPathFor(plan.transactionId, item.name);
    const Backup backup = classifyBackup(installation, backupPath);
    Result<void> result;
    if (backup == Backup::Trusted) result = putBack(sys, backupPath, current);
    // An item put back, or one without a backup, carries the system's text for no error.
    const SystemError copyError = result ? SystemError::native(0) : result.error();
    appendTrace(installation,
                traceText<TraceLine::RestoreItem>(item.name, flag(backup == Backup::Trusted),
                                                  sys.errorText(copyError)));
    if (!result) {
        traceHolder(installation, {backupPath, current});
        return Outcome::failed(ExitCode::IoFailed, Step::RestoreItem, result, item.name)
            .about(current);
    }
    if (backup == Backup::Unusable)
        return Outcome::at(ExitCode::IoFailed, Step::RestoreItem, item.name).about(backupPath);
    return Outcome::done();
}

// A committed "release.sequence" naming the release just rolled back would make the application
// believe in a release that is no longer installed.
Outcome restoreSequence(const Installation& installation, const Plan& plan) {
    std::uint64_t committed = 0;
    if (!readSequenceFile(installation, committed) || committed != plan.nextSequence)
        return Outcome::done();
    Outcome written = writeSequenceFile(installation, plan.previousSequence);
    if (!written.ok()) written.step = Step::RestoreSequence;
    return written;
}

// Done means recorded: a rollback whose "rolled_back" did not land is unfinished, and the journal
// at its earlier phase makes the next command run it again. The deletions of the backups go to
// disk before the journal says they are done; otherwise btrfs can keep the journal's rename and
// lose them. A directory that is not there holds no deletion to flush.
Outcome recordRollback(const Installation& installation, Plan& plan, const Command& by) {
    System& sys = installation.system();
    const Path directory = installation.backupDirectory(plan.transactionId);
    if (sys.queryAttributes(directory).presence != Presence::Missing) {
        if (const Result<void> flushed = sys.flushDirectory(directory); !flushed) {
            appendTrace(installation, traceText<TraceLine::RestoreUnrecorded>("backup-flush"));
            return Outcome::failed(ExitCode::IoFailed, Step::BackupFlush, flushed)
                .about(directory);
        }
    }
    WriteStep failed{};
    Outcome journaled = advanceJournal(installation, plan, Phase::RolledBack, by, failed);
    if (!journaled.ok())
        appendTrace(installation, traceText<TraceLine::RestoreUnrecorded>(writeStepName(failed)));
    return journaled;
}

}  // namespace

// A failed item does not stop the loop; the first one is the answer.
Outcome restore(const Installation& installation, Plan plan, const Command& by,
                std::string_view reason) {
    appendTrace(installation, traceText<TraceLine::RestoreCalled>(reason));
    Outcome outcome = Outcome::done();
    for (const PlanItem& item : plan.items) {
        Outcome restored = restoreItem(installation, plan, item);
        if (outcome.ok()) outcome = std::move(restored);
    }
    if (!outcome.ok()) return outcome;
    if (Outcome sequence = restoreSequence(installation, plan); !sequence.ok()) return sequence;
    return recordRollback(installation, plan, by);
}

// The table says who journals "rolling_back" first: recover and a re-entrant prepare-boot do,
// apply undoing its own failed step does not. The rollback runs even when that write fails:
// restore is safe to repeat, and the journal then keeps the phase it held.
Outcome rollBack(const Installation& installation, Plan plan, const Command& by,
                 std::string_view reason) {
    if (plan.phase && journalsRollingBackFirst(*plan.phase, by))
        (void)advanceJournal(installation, plan, Phase::RollingBack, by);
    return restore(installation, std::move(plan), by, reason);
}

}  // namespace tolvarine
