#pragma once
// The answer of a command and of everything below it that can fail: the exit code, the step that
// decided it, the item it concerned and the system's error, kept from where the failure was seen.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/exit_code.h"
#include "platform/io_result.h"

namespace tolvarine {

/// The step of a command that decided its answer. Each has a fixed lower-kebab-case word
/// (stepWord); the list is part of the documented interface, so values are only ever added.
enum class Step : std::uint8_t {
    /// Nothing failed.
    Done,
    /// The command line forms no command.
    CommandLine,
    /// The root is not absolute, begins with two backslashes, or is no plain directory.
    RootCheck,
    /// The plan path is refused: not absolute, outside the root, through a link, not a file.
    PlanPath,
    /// The installation lock could not be had.
    Lock,
    /// A journal found only in its temporary file could not be put in place.
    TemporaryJournal,
    /// The journal does not parse (or, for confirm, is missing).
    JournalRead,
    /// The journal names no phase that the helper knows.
    JournalPhase,
    /// Waiting for the old application process (or its arguments) failed.
    WaitForExit,
    /// The plan file does not parse as a plan.
    PlanRead,
    /// A content file is missing.
    ItemMissing,
    /// A content file is not a regular file.
    ItemNotRegular,
    /// A content file lies outside the root or is reached through a link.
    ItemOutsideRoot,
    /// A content file has another size than recorded.
    ItemSize,
    /// A content file cannot be read to its end.
    ItemUnreadable,
    /// A content file has another SHA-256 digest than recorded.
    ItemDigest,
    /// A staged file is one of the helper's own files.
    StagedHelperFile,
    /// The volume's free space cannot be queried.
    FreeSpace,
    /// An installed file's path is refused.
    InstalledPath,
    /// The volume has less room than the release needs.
    Room,
    /// The transaction's backup directory cannot be made safely.
    BackupDirectory,
    /// Moving an installed file into the backup (or flushing those moves) failed.
    MoveCurrentToPrevious,
    /// Moving a staged file into place (or flushing those moves) failed.
    MoveStagedToCurrent,
    /// A journal write failed.
    JournalWrite,
    /// The write of "release.sequence" failed.
    SequenceWrite,
    /// An item could not be put back from its backup.
    RestoreItem,
    /// "release.sequence" could not be put back to the earlier release.
    RestoreSequence,
    /// The backup directory's flush before "rolled_back" failed.
    BackupFlush,
    /// The restart path is refused.
    RestartPath,
    /// The restart executable could not be started.
    RestartStart,
    /// The process to arm cannot be identified.
    ProcessIdentity,
    /// The process to arm runs an image outside the root.
    ImageOutsideRoot,
    /// A boot attempt was armed.
    BootArmed,
    /// A boot attempt found armed already was rolled back.
    ReentrantBoot,
    /// A confirmation did not match the armed attempt.
    ConfirmChecks,
};

/// The step's word ("done", "plan-path", "move-current-to-previous", ...).
std::string_view stepWord(Step step);

/// What a command, or a part of one, came to. Ok means "go on"; any other code is the answer.
struct [[nodiscard]] Outcome {
    ExitCode code = ExitCode::Ok;
    Step step = Step::Done;
    /// The content file concerned, by its record name; empty when none.
    std::string item;
    /// Whether the system reported an error, and its value.
    bool systemError = false;
    ErrorCode error = 0;
    /// The system's message for `error`; filled in once, by the command's top (withErrorText).
    std::string errorText;

    bool ok() const { return code == ExitCode::Ok; }

    /// Nothing failed.
    static Outcome done() { return {}; }
    /// An answer decided at `step`.
    static Outcome at(ExitCode code, Step step, std::string item = {});
    /// An answer decided at `step` by a seam operation that failed with `io`'s error (none when
    /// its value is 0).
    static Outcome failed(ExitCode code, Step step, IoResult io, std::string item = {});
};

}  // namespace tolvarine
