#pragma once
// The answer of a command and of everything below it that can fail: the exit code, the step that
// decided it, the item it concerned and the system's error, kept from where the failure was seen.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/exit_code.h"
#include "platform/result.h"
#include "platform/native.h"

namespace tolvarine {

/// The step of a command that decided its answer. Each has a fixed lower-kebab-case word
/// (stepWord); the list is part of the documented interface, so values are only ever added.
enum class Step : std::uint8_t {
    Done,  ///< nothing failed
    CommandLine,  ///< the command line forms no command
    RootCheck,  ///< the root is not absolute, begins with two backslashes, or is no plain directory
    PlanPath,  ///< the plan path is not absolute, outside the root, through a link or no file
    Lock,  ///< the installation lock could not be had
    TemporaryJournal,  ///< a journal found only in its temporary file could not be put in place
    JournalRead,  ///< the journal does not parse (or, for confirm, is missing)
    JournalPhase,  ///< the journal names no phase that the helper knows
    WaitForExit,  ///< waiting for the old application process (or its arguments) failed
    PlanRead,  ///< the plan file does not parse as a plan
    ItemMissing,  ///< a content file is missing
    ItemNotRegular,  ///< a content file is not a regular file
    ItemOutsideRoot,  ///< a content file lies outside the root or is reached through a link
    ItemSize,  ///< a content file has another size than recorded
    ItemUnreadable,  ///< a content file cannot be read to its end
    ItemDigest,  ///< a content file has another SHA-256 digest than recorded
    StagedHelperFile,  ///< a staged file is one of the helper's own files
    FreeSpace,  ///< the volume's free space cannot be queried
    InstalledPath,  ///< an installed file's path is refused
    Room,  ///< the volume has less room than the release needs
    BackupDirectory,  ///< the transaction's backup directory cannot be made safely
    /// Moving an installed file into the backup (or flushing those moves) failed.
    MoveCurrentToPrevious,
    MoveStagedToCurrent,  ///< moving a staged file into place (or flushing those moves) failed
    JournalWrite,  ///< a journal write failed
    SequenceWrite,  ///< the write of "release.sequence" failed
    RestoreItem,  ///< an item could not be put back from its backup
    RestoreSequence,  ///< "release.sequence" could not be put back to the earlier release
    BackupFlush,  ///< the backup directory's flush before "rolled_back" failed
    RestartPath,  ///< the restart path is refused
    RestartStart,  ///< the restart executable could not be started
    ProcessIdentity,  ///< the process to arm cannot be identified
    ImageOutsideRoot,  ///< the process to arm runs an image outside the root
    BootArmed,  ///< a boot attempt was armed
    ReentrantBoot,  ///< a boot attempt found armed already was rolled back
    ConfirmChecks,  ///< a confirmation did not match the armed attempt
    JournalSetAside,  ///< the repair set a journal the helper refuses aside
    NotCorrupt,  ///< the repair found no journal that the helper refuses
    BackupsPresent,  ///< the repair found backups and changed nothing
    BackupsUnlisted,  ///< the repair could not list the backups
    RenameFailed,  ///< the repair could not rename the journal (or its temporary file)
    /// A path given or named by the plan is too long for the system to resolve, so its place
    /// under the root cannot be decided.
    PathUnresolvable,
    ItemChanged,  ///< a content file changed or was replaced after it was verified
    BootAttemptInProgress,  ///< a boot attempt armed for another running process was left to it
    ReleaseSignature,  ///< the release's signature does not verify under a trusted key
    ReleaseManifest,  ///< the signed manifest is unreadable, malformed, or differs from the plan
    ReleaseProduct,  ///< the signed manifest names another product
    ReleaseDowngrade,  ///< the signed sequence is not above the installed or confirmed one
    TrustStore,  ///< the trust store (or the keys built in) cannot be read as trusted keys
};

/// The step added last: every step lies from Done to here.
inline constexpr Step LastStep = Step::TrustStore;

/// The step's word ("done", "plan-path", "move-current-to-previous", ...).
std::string_view stepWord(Step step);

/// What a command, or a part of one, came to. Ok means "go on"; any other code is the answer.
struct [[nodiscard]] Outcome {
    ExitCode code = ExitCode::Ok;
    Step step = Step::Done;
    /// The content file concerned, by its record name; empty when none.
    std::string item;
    /// The error of the seam operation that failed, when one did.
    std::optional<SystemError> error;
    /// The file or directory the step failed on, UTF-8; empty when the step concerns no path.
    std::string path;

    bool ok() const { return code == ExitCode::Ok; }
    /// The error's number as a trace line prints it; 0 when there is none or no system gave one.
    ErrorCode errorNumber() const { return error ? error->code : 0; }

    /// Nothing failed.
    static Outcome done() { return {}; }
    /// An answer decided at `step`.
    static Outcome at(ExitCode code, Step step, std::string item = {});
    /// An answer decided at `step` by a seam operation that failed with `error`.
    static Outcome failed(ExitCode code, Step step, const SystemError& error,
                          std::string item = {});
    /// The same with the error of `result`; none when it holds a value.
    template <class T>
    static Outcome failed(ExitCode code, Step step, const Result<T>& result,
                          std::string item = {}) {
        return result ? at(code, step, std::move(item))
                      : failed(code, step, result.error(), std::move(item));
    }
    /// This answer, about the file or directory at `where`.
    Outcome about(const Path& where) &&;
};

}  // namespace tolvarine
