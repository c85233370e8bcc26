/*
 * Renames a journal the helper refuses out of the way and answers what came of it. setJournalAside
 * passes its gates in order (lock held, journal refused, backups listed, none left) before
 * setAside makes the first rename. Once the lock is held, each way out goes through finish, so the
 * trace log and the result record tell of refusals as well as of repairs.
 */
#include "client/journal_repair.h"

#include <optional>

#include "base/exit_code.h"
#include "client/backup_files.h"
#include "client/codes.h"
#include "client/json_text.h"
#include "client/utc_time.h"
#include "core/trace.h"
#include "platform/system.h"
#include "record/atomic_file.h"
#include "record/journal.h"
#include "record/result_record.h"
#include "transaction/installation_lock.h"

namespace tolvarine::client {
namespace {

static_assert(traceForm(TraceLine::SetJournalAside).starts_with(SetJournalAsideCommand.word),
              "the repair's trace line names its command");


// A journal can parse and still be refused: an unknown phase word leaves plan.phase empty. A
// missing journal is neither Corrupt nor Parsed and so is not refused.
bool refusedByHelper(const JournalReading& journal) {
    if (journal.kind == JournalReading::Kind::Corrupt) return true;
    return journal.kind == JournalReading::Kind::Parsed && !journal.temporary &&
           !journal.plan.phase;
}

// Renames `from` to its own name and `suffix`, which carries the time; a second repair within the
// same second gets a number after it rather than replacing the first one's file. The suffix
// taken, or none.
std::optional<std::string> moveAside(System& system, const Path& from, const std::string& suffix) {
    // The first try uses the bare suffix, later ones add "-2" up to "-100". With
    // ".corrupt-20240610T080007Z" taken, the next name ends in ".corrupt-20240610T080007Z-2"; when
    // all hundred are taken, nothing is renamed.
    for (int n = 1; n <= 100; ++n) {
        std::string taken = suffix + (n == 1 ? "" : "-" + std::to_string(n));
        const Path to = pathWithSuffix(from, taken);
        const Presence presence = system.queryAttributes(to).presence;
        // A failed look does not show that the name is free, so the search ends rather than rename
        // over a file.
        if (presence == Presence::Failed) return std::nullopt;
        if (presence == Presence::Missing)
            return replaceDurably(system, from, to) ? std::optional(taken) : std::nullopt;
    }
    return std::nullopt;
}

// The repair's last act, as for every command that held the lock: the trace line and the record,
// which holds codes of the helper's table only.
Answer finish(const Installation& installation, ExitCode recorded, Step step, Refusal refusal) {
    const int code = answerCode(recorded);
    appendTrace(installation,
                traceText<TraceLine::SetJournalAside>(stepWord(step), codeName(code)));
    recordResult(installation, SetJournalAsideCommand, Outcome::at(recorded, step), "");
    return {code, std::move(refusal)};
}

Answer setAside(const Installation& installation, std::string& movedTo) {
    System& system = installation.system();
    // Read once, so the journal and its temporary file carry the same time even when the clock
    // moves on between the two renames.
    const std::string stamp = ".corrupt-" + utcText(system.currentTime(), true);
    const auto taken = moveAside(system, installation.journalPath(), stamp);
    if (!taken)
        return finish(installation, ExitCode::IoFailed, Step::RenameFailed,
                      refusal("journal", "not-written", "could not be renamed"));
    // Built from the suffix really taken, number included, so the name is also right for a second
    // repair in the same second.
    const std::string name = std::string(JournalFileName) + *taken;
    const Path temporary = installation.temporaryJournalPath();
    // Anything but a clear Missing leads to the rename, so a failed look is not taken for absence.
    // The journal itself has moved by now, which is why this refusal gives its new name.
    if (system.queryAttributes(temporary).presence != Presence::Missing &&
        !moveAside(system, temporary, stamp))
        return finish(installation, ExitCode::IoFailed, Step::RenameFailed,
                      refusal("journal", "not-written",
                              "set aside as " + name + ", but its temporary file could not be"));
    // Set only after both renames, so a refusal leaves the caller's string as it was.
    movedTo = name;
    return finish(installation, ExitCode::Ok, Step::JournalSetAside, {});
}

// Nothing to repair: Ok in the record, StateRefused to the caller.
Answer notCorrupt(const Installation& installation) {
    Answer answer = finish(installation, ExitCode::Ok, Step::NotCorrupt,
                           refusal("journal", "not-corrupt",
                                   "the helper does not refuse it (there is none, or it reads "
                                   "as a journal); nothing was moved"));
    // StateRefused is no ExitCode and cannot be handed to finish; it replaces the code after trace
    // and record have been written with Ok.
    answer.code = StateRefused;
    return answer;
}

}  // namespace

Answer setJournalAside(const Installation& installation, std::string& movedTo) {
    InstallationLock lock;
    // Returns without finish: the result record is written only by a call that holds the lock.
    if (const ExitCode held = lock.acquire(installation, SetJournalAsideCommand).code;
        held != ExitCode::Ok)
        return {answerCode(held),
                refusal("lock", held == ExitCode::Busy ? "busy" : "lock-failed",
                        "the installation lock could not be had (" +
                            std::string(codeName(answerCode(held))) + ")")};
    // Judged with the lock held, so another command that takes the lock cannot replace the journal
    // between this check and the rename.
    if (!refusedByHelper(tolvarine::readJournal(installation))) return notCorrupt(installation);
    const std::optional<std::vector<std::string>> backups = listBackupFiles(installation);
    // A listing that failed is kept apart from an empty one; only a list known to be empty opens
    // the way to the rename.
    if (!backups)
        return finish(installation, ExitCode::IoFailed, Step::BackupsUnlisted,
                      refusal("backups", "unreadable",
                              ".tolvarine-previous cannot be listed; nothing was moved"));
    // The journal stays where it is, so the same call can be made again once the backups are back
    // in place.
    if (!backups->empty())
        return finish(installation, ExitCode::CorruptJournal, Step::BackupsPresent,
                      refusal("backups", "backups-present",
                              ".tolvarine-previous still holds " + joined(*backups, ", ") +
                                  "; the installed files may be a mix of two releases: put each "
                                  "back in its place by hand first; nothing was moved"));
    return setAside(installation, movedTo);
}

}  // namespace tolvarine::client
