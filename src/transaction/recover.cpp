#include "transaction/recover.h"

#include <string>

#include "core/trace.h"
#include "record/journal.h"
#include "transaction/installation_lock.h"
#include "transaction/restore.h"

namespace tolvarine {

ExitCode recover(const Path& root) {
    return withJournal(root, "recover", [&root](const JournalReading& journal) {
        return recoverJournal(root, journal);
    });
}

ExitCode recoverJournal(const Path& root, const JournalReading& journal) {
    if (journal.kind == JournalReading::Kind::Missing) {
        appendTrace(root, traceText<TraceLine::RecoverNoJournal>());
        return ExitCode::Ok;
    }
    if (journal.kind == JournalReading::Kind::Corrupt) {
        appendTrace(root, traceText<TraceLine::RecoverParseFailed>());
        return ExitCode::CorruptJournal;
    }
    const Plan& plan = journal.plan;
    appendTrace(root, traceText<TraceLine::RecoverPhase>(plan.phase));
    if (plan.phase == phase::Confirmed || plan.phase == phase::RolledBack) return ExitCode::Ok;
    // An unknown word is no state we can reason about: the journal is left exactly as found.
    if (!isUnfinishedPhase(plan.phase)) return ExitCode::CorruptJournal;
    // The rollback runs even when "rolling_back" cannot be stored; restore is safe to repeat.
    writeJournal(root, plan, phase::RollingBack);
    return restore(root, plan, "recover") ? ExitCode::Ok : ExitCode::IoFailed;
}

}  // namespace tolvarine
