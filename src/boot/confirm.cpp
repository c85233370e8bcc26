#include "boot/confirm.h"

#include <string>
#include <utility>

#include "boot/prepare_boot.h"
#include "boot/process_identity.h"
#include "core/trace.h"
#include "platform/system.h"
#include "record/journal.h"
#include "record/sequence_file.h"
#include "release/trust_change.h"
#include "safety/confinement.h"
#include "safety/verification.h"
#include "transaction/leftovers.h"
#include "transaction/locked_command.h"

namespace tolvarine {
namespace {

// Every check runs whatever the earlier ones gave, so the trace line always shows all eight; the
// answer names the first that failed, in the order the checks are made (Done when all pass).
Step failedCheck(const Installation& installation, const Plan& plan, std::uint64_t sequence,
                 std::uint64_t pid) {
    const bool phaseOk = isTransition(plan.phase, Phase::Confirmed, command::Confirm);
    const bool seqOk = sequence == plan.nextSequence;
    const bool deadlineOk = bootWindowOpen(plan, installation.system().currentTime());
    const bool pidOk = pid == plan.bootPid;
    std::uint64_t created = 0;
    std::string image;
    const bool idOk = queryProcessIdentity(installation.system(), pid, created, image);
    const bool createdOk = idOk && created == plan.bootCreated;
    const bool imageOk = idOk && image == plan.bootImage;
    const bool validCurrentOk = verifyCurrentItems(installation, plan).ok();
    appendTrace(installation, traceText<TraceLine::ConfirmChecks>(
                                  phaseText(plan), flag(phaseOk), flag(seqOk), flag(deadlineOk),
                                  flag(pidOk), flag(idOk), flag(createdOk), flag(imageOk),
                                  flag(validCurrentOk)));
    const std::pair<bool, Step> checks[] = {
        {phaseOk, Step::ConfirmPhase},       {seqOk, Step::ConfirmSequence},
        {deadlineOk, Step::ConfirmDeadline}, {pidOk, Step::ConfirmPid},
        {idOk, Step::ConfirmIdentity},       {createdOk, Step::ConfirmCreated},
        {imageOk, Step::ConfirmImage},       {validCurrentOk, Step::ConfirmInstalled}};
    for (const auto& [passed, step] : checks)
        if (!passed) return step;
    return Step::Done;
}

// A missing journal is a failed parse like any other.
Outcome confirmFrom(const Installation& installation, const JournalReading& journal,
                    std::uint64_t sequence, std::uint64_t pid) {
    if (journal.kind != JournalReading::Kind::Parsed) {
        appendTrace(installation, traceText<TraceLine::ConfirmParseFailed>());
        return Outcome::at(ExitCode::ConfirmRejected, Step::JournalRead);
    }
    Plan plan = journal.plan;
    if (const Step failed = failedCheck(installation, plan, sequence, pid); failed != Step::Done)
        return Outcome::at(ExitCode::ConfirmRejected, failed);
    if (Outcome written = writeSequenceFile(installation, sequence); !written.ok()) return written;
    if (Outcome journaled = advanceJournal(installation, plan, Phase::Confirmed, command::Confirm);
        !journaled.ok())
        return journaled;
    appendTrace(installation, traceText<TraceLine::ConfirmCommitted>());
    // The release's trust change takes effect with its commit, before the backups go; one that
    // does not land now is tried again as the command ends (endHeldCommand), and else found
    // beside "confirmed" and finished by the next command.
    settleTrustChange(installation, command::Confirm);
    // The old release can no longer be restored once committed. A removal that fails changes no
    // answer: the next command finds the backups beside "confirmed" and removes them.
    (void)removeTransactionBackups(installation, plan, command::Confirm);
    return Outcome::done();
}

}  // namespace

Outcome confirm(const Installation& installation, std::uint64_t sequence, std::uint64_t pid) {
    if (!validateRoot(installation)) return Outcome::at(ExitCode::PathRejected, Step::RootCheck);
    return withJournal(installation, command::Confirm, [&](const JournalReading& journal) {
        return confirmFrom(installation, journal, sequence, pid);
    });
}

}  // namespace tolvarine
