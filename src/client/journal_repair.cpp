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

constexpr int CorruptJournal = static_cast<int>(ExitCode::CorruptJournal);
constexpr int IoFailed = static_cast<int>(ExitCode::IoFailed);

bool refusedByHelper(const JournalReading& journal) {
    if (journal.kind == JournalReading::Kind::Corrupt) return true;
    return journal.kind == JournalReading::Kind::Parsed && !journal.temporary &&
           !journal.plan.phase;
}

// Renames `from` to its own name and `suffix`, which carries the time; a second repair within the
// same second gets a number after it rather than replacing the first one's file. The suffix
// taken, or none.
std::optional<std::string> moveAside(System& system, const Path& from, const std::string& suffix) {
    for (int n = 1; n <= 100; ++n) {
        std::string taken = suffix + (n == 1 ? "" : "-" + std::to_string(n));
        const Path to = pathWithSuffix(from, taken);
        const Presence presence = system.queryAttributes(to).presence;
        if (presence == Presence::Failed) return std::nullopt;
        if (presence == Presence::Missing)
            return replaceDurably(system, from, to) ? std::optional(taken) : std::nullopt;
    }
    return std::nullopt;
}

// The repair's last act, as for every command that held the lock: the trace line and the record,
// which holds codes of the helper's table only: a journal with nothing to repair is Ok there.
int finish(Session& s, int code, Step step, Refusal refusal) {
    const int recorded = code == StateRefused ? Done : code;
    appendTrace(s.installation(),
                traceText<TraceLine::SetJournalAside>(stepWord(step), codeName(recorded)));
    recordResult(s.installation(), SetJournalAsideCommand,
                 Outcome::at(static_cast<ExitCode>(recorded), step), "");
    s.refusal = std::move(refusal);
    return code;
}

int setAside(Session& s, std::string& movedTo) {
    const Installation installation = s.installation();
    const std::string stamp = ".corrupt-" + utcText(s.system->currentTime(), true);
    const auto taken = moveAside(*s.system, installation.journalPath(), stamp);
    if (!taken)
        return finish(s, IoFailed, Step::RenameFailed,
                      {"journal", "not-written", "journal: could not be renamed"});
    const std::string name = std::string(JournalFileName) + *taken;
    const Path temporary = installation.temporaryJournalPath();
    if (s.system->queryAttributes(temporary).presence != Presence::Missing &&
        !moveAside(*s.system, temporary, stamp))
        return finish(s, IoFailed, Step::RenameFailed,
                      {"journal", "not-written",
                       "journal: set aside as " + name + ", but its temporary file could not be"});
    movedTo = name;
    return finish(s, Done, Step::JournalSetAside, {});
}

}  // namespace

int setJournalAside(Session& s, std::string& movedTo) {
    InstallationLock lock;
    const Installation installation = s.installation();
    if (const ExitCode held = lock.acquire(installation, SetJournalAsideCommand).code;
        held != ExitCode::Ok)
        return refuse(s, static_cast<int>(held),
                      {"lock", held == ExitCode::Busy ? "busy" : "lock-failed",
                       "lock: the installation lock could not be had (" +
                           std::string(exitCodeName(static_cast<int>(held))) + ")"});
    if (!refusedByHelper(tolvarine::readJournal(installation)))
        return finish(s, StateRefused, Step::NotCorrupt,
                      {"journal", "not-corrupt",
                       "journal: the helper does not refuse it (there is none, or it reads as "
                       "a journal); nothing was moved"});
    const std::optional<std::vector<std::string>> backups = listBackupFiles(installation);
    if (!backups)
        return finish(s, IoFailed, Step::BackupsUnlisted,
                      {"backups", "unreadable",
                       "backups: .tolvarine-previous cannot be listed; nothing was moved"});
    if (!backups->empty())
        return finish(s, CorruptJournal, Step::BackupsPresent,
                      {"backups", "backups-present",
                       "backups: .tolvarine-previous still holds " + joined(*backups, ", ") +
                           "; the installed files may be a mix of two releases: put each back "
                           "in its place by hand first; nothing was moved"});
    return setAside(s, movedTo);
}

}  // namespace tolvarine::client
