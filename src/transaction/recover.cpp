/*
 * Decides from the journal's reading and phase whether a transaction must be undone, and leaves
 * the undoing to rollBack. recover gets the reading through withJournal and passes it to
 * recoverJournal, which a caller with its own reading can use directly. A missing or unparsable
 * journal ends there, before its plan is used.
 */
#include "transaction/recover.h"

#include "core/trace.h"
#include "transaction/locked_command.h"
#include "transaction/restore.h"

namespace tolvarine {

Outcome recover(const Installation& installation) {
    return withJournal(installation, command::Recover, [&](const JournalReading& journal) {
        return recoverJournal(installation, journal);
    });
}

Outcome recoverJournal(const Installation& installation, const JournalReading& journal) {
    if (journal.kind == JournalReading::Kind::Missing) {
        appendTrace(installation, traceText<TraceLine::RecoverNoJournal>());
        return Outcome::done();
    }
    if (journal.kind == JournalReading::Kind::Corrupt) {
        appendTrace(installation, traceText<TraceLine::RecoverParseFailed>());
        return Outcome::at(ExitCode::CorruptJournal, Step::JournalRead);
    }
    const Plan& plan = journal.plan;
    // Traced before the switch, so that the phase is on record even when it is refused or needs
    // nothing.
    appendTrace(installation, traceText<TraceLine::RecoverPhase>(phaseText(plan)));
    switch (recoveryFor(plan.phase)) {
        case Recovery::Nothing: return Outcome::done();
        // An unknown word is no state we can reason about: the journal is left exactly as found.
        case Recovery::RefuseUnknown:
            return Outcome::at(ExitCode::CorruptJournal, Step::JournalPhase);
        case Recovery::RollBack: break;
    }
    return rollBack(installation, plan, command::Recover, "recover");
}

}  // namespace tolvarine
