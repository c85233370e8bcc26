#include "transaction/recover.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/trace.h"
#include "platform/system.h"
#include "record/journal.h"
#include "record/record_reader.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

// The phases of a transaction that was never committed nor fully rolled back.
constexpr std::array<std::string_view, 6> UnfinishedPhases{
    phase::Prepared,         phase::CurrentMovedToPrevious, phase::StagedMovedToCurrent,
    phase::AwaitingBootOk,   phase::BootAttemptActive,      phase::RollingBack};

bool isUnfinished(std::string_view word) {
    return std::find(UnfinishedPhases.begin(), UnfinishedPhases.end(), word) !=
           UnfinishedPhases.end();
}

}  // namespace

ExitCode recover(const Path& root) {
    const Path journal = journalPath(root);
    // Only a definite "not found" means no journal. A query that fails otherwise (access denied)
    // is taken as a journal that exists: its parse then fails and answers CorruptJournal, rather
    // than letting a new apply run over an unfinished transaction.
    if (system().queryAttributes(journal).presence == Presence::Missing) {
        appendTrace(root, "recover: no journal, Ok");
        return ExitCode::Ok;
    }
    Plan plan;
    if (!parsePlan(journal, plan, ParseMode::Journal)) {
        appendTrace(root, "recover: parse failed, CorruptJournal");
        return ExitCode::CorruptJournal;
    }
    appendTrace(root, "recover: phase=" + plan.phase);
    if (plan.phase == phase::Confirmed || plan.phase == phase::RolledBack) return ExitCode::Ok;
    // An unknown word is no state we can reason about: the journal is left exactly as found.
    if (!isUnfinished(plan.phase)) return ExitCode::CorruptJournal;
    // The rollback runs even when "rolling_back" cannot be stored; restore is safe to repeat.
    writeJournal(root, plan, phase::RollingBack);
    restore(root, plan, "recover");
    return ExitCode::Ok;
}

}  // namespace tolvarine
