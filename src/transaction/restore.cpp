#include "transaction/restore.h"

#include <cstdint>
#include <string>

#include "core/trace.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "record/journal.h"
#include "record/sequence_file.h"
#include "safety/confinement.h"
#include "safety/verification.h"
#include "transaction/held_files.h"

namespace tolvarine {
namespace {

// The record reader admits only ASCII transaction ids and item names, which every code page
// converts; should a conversion still fail, the empty path is refused by every file operation.
Path recordElement(std::string_view text) {
    Path element;
    if (!pathFromRecordText(text, element)) return {};
    return element;
}

// Only a real file inside the backup directory is a backup: apply moves real files there and
// never through a link, so a backup reached through a link or junction was planted, and copying
// it would install whatever lies at the far end. Such a backup is neither used nor taken for
// absent: the item stays unfinished until someone looks.
enum class Backup : std::uint8_t { Absent, Trusted, Unusable };

Backup classifyBackup(const Path& root, const Path& backup) {
    const FileInfo info = system().queryFile(backup);
    if (info.presence == Presence::Missing) return Backup::Absent;
    if (info.presence == Presence::Failed) return Backup::Unusable;
    if (!info.regular) return Backup::Absent;
    return hasNoReparsePoints(root, backup) ? Backup::Trusted : Backup::Unusable;
}

// Puts one backup back and traces the outcome; true when nothing of the item is left to do.
bool restoreItem(const Path& root, const Plan& plan, const PlanItem& item) {
    Path current;
    if (!itemPath(root, item.name, current)) current.clear();
    const Path backupPath = previousPathFor(root, plan, item.name);
    const Backup backup = classifyBackup(root, backupPath);
    ErrorCode error = 0;
    if (backup == Backup::Trusted) {
        // The backup is deleted only once the installed copy is on stable storage.
        error = system().copyFile(backupPath, current);
        if (error == 0) error = system().flushFileAt(current);
        if (error == 0) error = system().deleteFile(backupPath);
    }
    appendTrace(root, traceText<TraceLine::RestoreItem>(item.name, flag(backup == Backup::Trusted),
                                                        system().errorText(error)));
    if (error != 0) traceHolder(root, {backupPath, current});
    return backup == Backup::Absent || (backup == Backup::Trusted && error == 0);
}

// A committed "release.sequence" naming the release just rolled back would make the application
// believe in a release that is no longer installed.
bool sequenceRestored(const Path& root, const Plan& plan) {
    std::uint64_t committed = 0;
    if (!readSequenceFile(root, committed) || committed != plan.nextSequence) return true;
    return writeSequenceFile(root, plan.previousSequence);
}

void traceUnrecorded(const Path& root, std::string_view step) {
    appendTrace(root, traceText<TraceLine::RestoreUnrecorded>(step));
}

// Done means recorded: a rollback whose "rolled_back" did not land is unfinished, and the journal
// at its earlier phase makes the next command run it again. The deletions of the backups go to
// disk before the journal says they are done; otherwise btrfs can keep the journal's rename and
// lose them. A directory that is not there holds no deletion to flush.
bool rollbackRecorded(const Path& root, const Plan& plan) {
    const Path directory = transactionBackupDirectory(root, plan);
    if (system().queryAttributes(directory).presence != Presence::Missing &&
        !system().flushDirectory(directory)) {
        traceUnrecorded(root, "backup-flush");
        return false;
    }
    WriteStep failed{};
    if (writeJournal(root, plan, phase::RolledBack, failed)) return true;
    traceUnrecorded(root, writeStepName(failed));
    return false;
}

}  // namespace

Path transactionBackupDirectory(const Path& root, const Plan& plan) {
    const Path previous = joinPath(root, pathFromAscii(PreviousDirectoryName));
    const Path transaction = recordElement(plan.transactionId);
    return transaction.empty() ? Path{} : joinPath(previous, transaction);
}

Path previousPathFor(const Path& root, const Plan& plan, std::string_view itemName) {
    const Path directory = transactionBackupDirectory(root, plan);
    const Path name = recordElement(itemName);
    return directory.empty() || name.empty() ? Path{} : joinPath(directory, name);
}

bool restore(const Path& root, const Plan& plan, std::string_view reason) {
    appendTrace(root, traceText<TraceLine::RestoreCalled>(reason));
    bool finished = true;
    for (const PlanItem& item : plan.items) finished = restoreItem(root, plan, item) && finished;
    if (!finished || !sequenceRestored(root, plan)) return false;
    return rollbackRecorded(root, plan);
}

}  // namespace tolvarine
