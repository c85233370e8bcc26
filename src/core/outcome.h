#pragma once
// The answer of a command and of everything below it that can fail: the exit code, the step that
// decided it, the item it concerned and the system's error, kept from where the failure was seen.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/exit_code.h"
#include "base/word_list.h"
#include "platform/result.h"
#include "platform/native.h"

namespace tolvarine {

/// The steps of a command that may decide its answer, each with its fixed lower-kebab-case word.
/// The list is part of the documented interface, so steps are only ever added, at its end.
#define TOLVARINE_STEPS(X)                                                                         \
    X(Done, "done") /* nothing failed */                                                           \
    X(CommandLine, "command-line") /* the command line forms no command */                         \
    /* the root is not absolute, begins with two backslashes, or is no plain directory */          \
    X(RootCheck, "root-check")                                                                     \
    /* the plan path is not absolute, outside the root, through a link or no file */               \
    X(PlanPath, "plan-path")                                                                       \
    X(Lock, "lock") /* the installation lock could not be had */                                   \
    /* a journal found only in its temporary file could not be put in place */                     \
    X(TemporaryJournal, "temporary-journal")                                                       \
    X(JournalRead, "journal-read") /* the journal does not parse (or, for confirm, is missing) */  \
    X(JournalPhase, "journal-phase") /* the journal names no phase that the helper knows */        \
    /* waiting for the old application process (or its arguments) failed */                        \
    X(WaitForExit, "wait-for-exit")                                                                \
    X(PlanRead, "plan-read") /* the plan file does not parse as a plan */                          \
    X(ItemMissing, "item-missing") /* a content file is missing */                                 \
    X(ItemNotRegular, "item-not-regular") /* a content file is not a regular file */               \
    /* a content file lies outside the root or is reached through a link */                        \
    X(ItemOutsideRoot, "item-outside-root")                                                        \
    X(ItemSize, "item-size") /* a content file has another size than recorded */                   \
    X(ItemUnreadable, "item-unreadable") /* a content file cannot be read to its end */            \
    X(ItemDigest, "item-digest") /* a content file has another SHA-256 digest than recorded */     \
    X(StagedHelperFile, "staged-helper-file") /* a staged file is one of the helper's own files */ \
    X(FreeSpace, "free-space") /* the volume's free space cannot be queried */                     \
    X(InstalledPath, "installed-path") /* an installed file's path is refused */                   \
    X(Room, "room") /* the volume has less room than the release needs */                          \
    /* the transaction's backup directory cannot be made safely */                                 \
    X(BackupDirectory, "backup-directory")                                                         \
    /* moving an installed file into the backup (or flushing those moves) failed */                \
    X(MoveCurrentToPrevious, "move-current-to-previous")                                           \
    /* moving a staged file into place (or flushing those moves) failed */                         \
    X(MoveStagedToCurrent, "move-staged-to-current")                                               \
    X(JournalWrite, "journal-write") /* a journal write failed */                                  \
    X(SequenceWrite, "sequence-write") /* the write of "release.sequence" failed */                \
    X(RestoreItem, "restore-item") /* an item could not be put back from its backup */             \
    /* "release.sequence" could not be put back to the earlier release */                          \
    X(RestoreSequence, "restore-sequence")                                                         \
    X(BackupFlush, "backup-flush") /* the backup directory's flush before "rolled_back" failed */  \
    X(RestartPath, "restart-path") /* the restart path is refused */                               \
    X(RestartStart, "restart-start") /* the restart executable could not be started */             \
    X(ProcessIdentity, "process-identity") /* the process to arm cannot be identified */           \
    /* the process to arm runs an image outside the root */                                        \
    X(ImageOutsideRoot, "image-outside-root")                                                      \
    X(BootArmed, "boot-armed") /* a boot attempt was armed */                                      \
    X(ReentrantBoot, "reentrant-boot") /* a boot attempt found armed already was rolled back */    \
    /* kept for older records; a refused confirm now names its first failed check */               \
    X(ConfirmChecks, "confirm-checks")                                                             \
    /* the repair set a journal the helper refuses aside */                                        \
    X(JournalSetAside, "journal-set-aside")                                                        \
    X(NotCorrupt, "not-corrupt") /* the repair found no journal that the helper refuses */         \
    X(BackupsPresent, "backups-present") /* the repair found backups and changed nothing */        \
    X(BackupsUnlisted, "backups-unlisted") /* the repair could not list the backups */             \
    /* the repair could not rename the journal (or its temporary file) */                          \
    X(RenameFailed, "rename-failed")                                                               \
    /* a path given or named by the plan is too long for the system to resolve */                  \
    X(PathUnresolvable, "path-unresolvable")                                                       \
    /* a content file changed or was replaced after it was verified */                             \
    X(ItemChanged, "item-changed")                                                                 \
    /* a boot attempt armed for another running process was left to it */                          \
    X(BootAttemptInProgress, "boot-attempt-in-progress")                                           \
    /* the release's signature does not verify under a trusted key */                              \
    X(ReleaseSignature, "release-signature")                                                       \
    /* the signed manifest is unreadable, malformed, or differs from the plan */                   \
    X(ReleaseManifest, "release-manifest")                                                         \
    X(ReleaseProduct, "release-product") /* the signed manifest names another product */           \
    /* the signed sequence is not above the installed or confirmed one */                          \
    X(ReleaseDowngrade, "release-downgrade")                                                       \
    /* the trust store (or the keys built in) cannot be read as trusted keys */                    \
    X(TrustStore, "trust-store")                                                                   \
    /* confirm's checks, in the order it makes them; a refusal names the first that failed */      \
    X(ConfirmPhase, "confirm-phase") /* the journal's phase is not "boot_attempt_active" */        \
    X(ConfirmSequence, "confirm-sequence") /* --sequence is not the plan's next sequence */        \
    X(ConfirmDeadline, "confirm-deadline") /* the armed attempt's deadline has passed */           \
    X(ConfirmPid, "confirm-pid") /* --pid is not the armed process */                              \
    X(ConfirmIdentity, "confirm-identity") /* the process cannot be queried */                     \
    X(ConfirmCreated, "confirm-created") /* its creation time is not the recorded one */           \
    X(ConfirmImage, "confirm-image") /* its executable is not the recorded one */                  \
    X(ConfirmInstalled, "confirm-installed") /* an installed file is not the update's */

/// The step of a command that decided its answer.
enum class Step : std::uint8_t { TOLVARINE_STEPS(TOLVARINE_ENUM_VALUE) };

/// Each step's word, indexed by the step.
inline constexpr auto StepWords = TOLVARINE_WORD_ARRAY(TOLVARINE_STEPS);

/// The step added last: every step lies from Done to here.
inline constexpr Step LastStep = static_cast<Step>(StepWords.size() - 1);

/// The step's word ("done", "plan-path", "move-current-to-previous", ...).
constexpr std::string_view stepWord(Step step) { return wordOf(StepWords, step); }

/// What a command, or a part of one, came to. Ok means "go on"; any other code is the answer.
struct [[nodiscard]] Outcome {
    ExitCode code = ExitCode::Ok;
    Step step = Step::Done;
    /// The content file concerned, by its record name; empty when none.
    std::string item;
    /// The error of the seam operation that failed, when one did.
    std::optional<SystemError> error;
    /// The file or directory the step failed on, UTF-8 with the system's own separator; empty
    /// when the step concerns no path.
    std::string path;
    /// The signed manifest's member the step is about ("files.things.pak.sha256", "sequence");
    /// empty when none.
    std::string member;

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
    /// This answer, about the file or directory at `where` (shown with the system's separator).
    Outcome about(const Path& where) &&;
};

}  // namespace tolvarine
