/*
 * Derives the paths of an installation's files by joining names to the root as it was given;
 * nothing here opens or checks a file. Only the conversion of record text is tested for failure,
 * which itemPath reports as false and the backup functions as an empty path.
 */
#include "core/installation.h"

#include "platform/path_text.h"

namespace tolvarine {
namespace {

// The record reader admits only ASCII transaction ids and item names, which every code page
// converts; should a conversion still fail, the empty path is refused by every file operation.
Path recordElement(std::string_view text) {
    Path element;
    return pathFromRecordText(text, element) ? element : Path{};
}

}  // namespace

Path Installation::underRoot(std::string_view name) const {
    return joinPath(root_, pathFromAscii(name));
}

bool Installation::itemPath(std::string_view recordText, Path& out) const {
    Path element;
    // Converting into a local first leaves `out` untouched on failure.
    if (!pathFromRecordText(recordText, element)) return false;
    out = joinPath(root_, element);
    return true;
}

Path Installation::backupDirectory(std::string_view transactionId) const {
    const Path transaction = recordElement(transactionId);
    // Joining an empty element could yield the directory shared by all transactions, so a failed
    // conversion must stay an empty path.
    return transaction.empty() ? Path{} : joinPath(previousDirectory(), transaction);
}

Path Installation::previousPathFor(std::string_view transactionId,
                                   std::string_view itemName) const {
    const Path directory = backupDirectory(transactionId);
    const Path name = recordElement(itemName);
    return directory.empty() || name.empty() ? Path{} : joinPath(directory, name);
}

std::string Installation::backupDirectoryText(std::string_view transactionId) {
    std::string text(PreviousDirectoryName);
    if (!transactionId.empty()) text.append("/").append(transactionId);
    return text;
}

std::vector<Path> Installation::helperFiles() const {
    std::vector<Path> files{journalPath(), temporaryJournalPath(), tracePath(), olderTracePath(),
                            temporaryPathFor(olderTracePath()), lockPath()};
    // Each of these five adds itself and its temporary file, which with the six above makes 16
    // paths.
    for (const Path& file : {resultRecordPath(), lastUpdatePath(), trustPath(), pendingTrustPath(),
                             sequencePath()})
        files.insert(files.end(), {file, temporaryPathFor(file)});
    return files;
}

}  // namespace tolvarine
