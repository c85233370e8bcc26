#include "boot/confirm.h"

#include <string>

#include "boot/process_identity.h"
#include "core/trace.h"
#include "platform/system.h"
#include "record/journal.h"
#include "record/sequence_file.h"
#include "safety/confinement.h"
#include "safety/verification.h"
#include "transaction/installation_lock.h"
#include "transaction/leftovers.h"

namespace tolvarine {
namespace {

/// The eight answers, in the order they are computed and traced.
struct Checks {
    bool phaseOk = false;
    bool seqOk = false;
    bool deadlineOk = false;
    bool pidOk = false;
    bool idOk = false;
    bool createdOk = false;
    bool imageOk = false;
    bool validCurrentOk = false;

    bool all() const {
        return phaseOk && seqOk && deadlineOk && pidOk && idOk && createdOk && imageOk &&
               validCurrentOk;
    }
};

// Every check runs whatever the earlier ones gave, so the trace line always shows all eight.
Checks runChecks(const Installation& installation, const Plan& plan, std::uint64_t sequence,
                 std::uint64_t pid) {
    Checks c;
    c.phaseOk = isTransition(plan.phase, Phase::Confirmed, Writer::Confirm);
    c.seqOk = sequence == plan.nextSequence;
    // Compared unsigned, as the deadline is stored; its own second still counts.
    c.deadlineOk =
        plan.bootDeadline >= static_cast<std::uint64_t>(installation.system().currentTime());
    c.pidOk = pid == plan.bootPid;
    std::uint64_t created = 0;
    std::string image;
    c.idOk = queryProcessIdentity(installation.system(), pid, created, image);
    c.createdOk = c.idOk && created == plan.bootCreated;
    c.imageOk = c.idOk && image == plan.bootImage;
    c.validCurrentOk = verifyCurrentItems(installation, plan).ok();
    return c;
}

void traceChecks(const Installation& installation, const Plan& plan, const Checks& c) {
    appendTrace(installation, traceText<TraceLine::ConfirmChecks>(
                                  phaseText(plan), flag(c.phaseOk), flag(c.seqOk),
                                  flag(c.deadlineOk), flag(c.pidOk), flag(c.idOk),
                                  flag(c.createdOk), flag(c.imageOk), flag(c.validCurrentOk)));
}

// A missing journal is a failed parse like any other.
Outcome confirmFrom(const Installation& installation, const JournalReading& journal,
                    std::uint64_t sequence, std::uint64_t pid) {
    if (journal.kind != JournalReading::Kind::Parsed) {
        appendTrace(installation, traceText<TraceLine::ConfirmParseFailed>());
        return Outcome::at(ExitCode::ConfirmRejected, Step::JournalRead);
    }
    Plan plan = journal.plan;
    const Checks checks = runChecks(installation, plan, sequence, pid);
    traceChecks(installation, plan, checks);
    if (!checks.all()) return Outcome::at(ExitCode::ConfirmRejected, Step::ConfirmChecks);
    if (Outcome written = writeSequenceFile(installation, sequence); !written.ok()) return written;
    if (Outcome journaled = advanceJournal(installation, plan, Phase::Confirmed); !journaled.ok())
        return journaled;
    appendTrace(installation, traceText<TraceLine::ConfirmCommitted>());
    // The old release can no longer be restored once committed. A removal that fails changes no
    // answer: the next command finds the backups beside "confirmed" and removes them.
    (void)removeTransactionBackups(installation, plan, "confirm");
    return Outcome::done();
}

}  // namespace

Outcome confirm(const Installation& installation, std::uint64_t sequence, std::uint64_t pid) {
    if (!validateRoot(installation)) return Outcome::at(ExitCode::PathRejected, Step::RootCheck);
    return withJournal(installation, "confirm", [&](const JournalReading& journal) {
        return confirmFrom(installation, journal, sequence, pid);
    });
}

}  // namespace tolvarine
