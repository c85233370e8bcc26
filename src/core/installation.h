#pragma once
// One installation as a command works on it: the root exactly as given, the System it runs on,
// and every path the helper derives under the root. Made once per command and handed on, so a
// signature shows what does I/O and a test runs a command over a System of its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"
#include "platform/system.h"

namespace tolvarine {

/// The helper's own names directly under the root, spelt here alone.
inline constexpr std::string_view JournalFileName = ".tolvarine-update.journal";
inline constexpr std::string_view TraceFileName = ".tolvarine-helper-trace.log";
inline constexpr std::string_view OlderTraceFileName = ".tolvarine-helper-trace.log.1";
inline constexpr std::string_view LockFileName = ".tolvarine-helper.lock";
inline constexpr std::string_view SequenceFileName = "release.sequence";
inline constexpr std::string_view ResultFileName = ".tolvarine-helper-result";
inline constexpr std::string_view PreviousDirectoryName = ".tolvarine-previous";
inline constexpr std::string_view TrustFileName = ".tolvarine-trust";
inline constexpr std::string_view LastUpdateFileName = ".tolvarine-last-update";

/// `file` + `suffix` (ASCII): a name beside the file that keeps the file's own in front.
inline Path pathWithSuffix(const Path& file, std::string_view suffix) {
    return file + pathFromAscii(suffix);
}

/// `target` + ".tmp": where a file replaced atomically is prepared, beside its target.
inline Path temporaryPathFor(const Path& target) { return pathWithSuffix(target, ".tmp"); }

/// The suffix of the copy a rollback prepares beside an installed file before renaming it there.
inline constexpr std::string_view RestoreCopySuffix = ".tolvarine-restore";

/// `installed` + RestoreCopySuffix: where a rollback copies an old file back before the rename.
inline Path restoreCopyPathFor(const Path& installed) {
    return pathWithSuffix(installed, RestoreCopySuffix);
}

/// The root and the System of one command. The root is kept as given (the checks that refuse a
/// root are the commands' own); its weakly canonical form is resolved once, on first need.
class Installation {
public:
    Installation(Path root, System& system) : root_(std::move(root)), system_(&system) {}

    /// The root exactly as the command was given it.
    const Path& root() const { return root_; }
    /// The System every operation on this installation goes through.
    System& system() const { return *system_; }

    /// The journal, ".tolvarine-update.journal", and the temporary file it is written through.
    Path journalPath() const { return underRoot(JournalFileName); }
    Path temporaryJournalPath() const { return temporaryPathFor(journalPath()); }
    /// The trace log, ".tolvarine-helper-trace.log".
    Path tracePath() const { return underRoot(TraceFileName); }
    /// The trace log's older lines, ".tolvarine-helper-trace.log.1", once the log was rotated.
    Path olderTracePath() const { return underRoot(OlderTraceFileName); }
    /// The lock file, ".tolvarine-helper.lock".
    Path lockPath() const { return underRoot(LockFileName); }
    /// "release.sequence", the committed sequence number.
    Path sequencePath() const { return underRoot(SequenceFileName); }
    /// The result record, ".tolvarine-helper-result".
    Path resultRecordPath() const { return underRoot(ResultFileName); }
    /// ".tolvarine-previous", the directory of every transaction's backups.
    Path previousDirectory() const { return underRoot(PreviousDirectoryName); }
    /// The trust store, ".tolvarine-trust": the product and the keys its releases are signed with.
    Path trustPath() const { return underRoot(TrustFileName); }
    /// ".tolvarine-trust.pending": the store a release in flight makes trusted once confirmed.
    Path pendingTrustPath() const { return pathWithSuffix(trustPath(), ".pending"); }
    /// The last update record, ".tolvarine-last-update": how the last apply ended.
    Path lastUpdatePath() const { return underRoot(LastUpdateFileName); }

    /// The root joined with record text (an item name or a staged path), converted as the
    /// platform converts record text. False when the text cannot be converted.
    bool itemPath(std::string_view recordText, Path& out) const;
    /// ".tolvarine-previous" / the transaction id; empty when the id cannot become a path element.
    Path backupDirectory(std::string_view transactionId) const;
    /// ".tolvarine-previous" / the transaction id / the item name: where the item's backup lies;
    /// empty when either cannot become a path element.
    Path previousPathFor(std::string_view transactionId, std::string_view itemName) const;
    /// The backup directory of the transaction (".tolvarine-previous" itself for none) as trace
    /// lines name it: relative to the root, "/" between the parts, UTF-8.
    static std::string backupDirectoryText(std::string_view transactionId = {});
    /// The helper's own files directly under the root: the journal and its temporary file, the
    /// trace log, its older file and that file's temporary file, the lock file, the result record, the last update record,
    /// the trust store, its pending successor, "release.sequence" and their temporary files.
    std::vector<Path> helperFiles() const;

    /// The root's weakly canonical form once resolved; the resolver (isUnderRoot) keeps its first
    /// success here, so the root is resolved once per command.
    std::optional<Path>& resolvedRoot() const { return resolvedRoot_; }

private:
    /// The root joined with one of the helper's own names.
    Path underRoot(std::string_view name) const;

    Path root_;
    System* system_;
    mutable std::optional<Path> resolvedRoot_;
};

}  // namespace tolvarine
