#include "transaction/restore.h"

#include <string>

#include "core/trace.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "record/journal.h"
#include "safety/confinement.h"
#include "safety/verification.h"

namespace tolvarine {
namespace {

// The record reader admits only ASCII transaction ids and item names, which every code page
// converts; should a conversion still fail, the empty path is refused by every file operation.
Path recordElement(std::string_view text) {
    Path element;
    if (!pathFromRecordText(text, element)) return {};
    return element;
}

bool isRegularFile(const Path& path) {
    const FileInfo info = system().queryFile(path);
    return info.presence == Presence::Present && info.regular;
}

// Only a real file inside the backup directory is a backup: apply moves real files there and
// never through a link, so a backup reached through a link or junction was planted, and copying
// it would install whatever lies at the far end.
bool isTrustedBackup(const Path& root, const Path& backup) {
    return isRegularFile(backup) && hasNoReparsePoints(root, backup);
}

// Puts one backup back and traces the outcome. A backup whose query fails for any reason counts
// as absent: the installed file is then left alone and the backup stays for a later look.
void restoreItem(const Path& root, const Plan& plan, const PlanItem& item) {
    Path current;
    if (!itemPath(root, item.name, current)) current.clear();
    const Path backup = previousPathFor(root, plan, item.name);
    const bool present = isTrustedBackup(root, backup);
    ErrorCode error = 0;
    if (present) {
        // copyFile flushes the copy before it answers, so the backup is deleted only once the
        // installed file is on stable storage.
        error = system().copyFile(backup, current);
        if (error == 0) error = system().deleteFile(backup);
    }
    appendTrace(root, item.name + " prevExists=" + (present ? "1" : "0") +
                          " copyErr=" + system().errorText(error));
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

void restore(const Path& root, const Plan& plan, std::string_view reason) {
    appendTrace(root, std::string("restore called reason=").append(reason));
    for (const PlanItem& item : plan.items) restoreItem(root, plan, item);
    // The deletions of the backups go to disk before the journal says they are done; otherwise
    // btrfs can keep the journal's rename and lose them, leaving backups behind for good.
    system().flushDirectory(transactionBackupDirectory(root, plan));
    // Whether this write lands is not reported: a journal left at its earlier phase only makes
    // the next recover run the rollback again, which finds the restored items without backups.
    writeJournal(root, plan, phase::RolledBack);
}

}  // namespace tolvarine
