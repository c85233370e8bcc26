#include "boot/confirm.h"

#include <string>

#include "boot/process_identity.h"
#include "core/trace.h"
#include "platform/system.h"
#include "record/journal.h"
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
Checks runChecks(const Path& root, const Plan& plan, std::uint64_t sequence, std::uint64_t pid) {
    Checks c;
    c.phaseOk = plan.phase == phase::BootAttemptActive;
    c.seqOk = sequence == plan.nextSequence;
    // Compared unsigned, as the deadline is stored; its own second still counts.
    c.deadlineOk = plan.bootDeadline >= static_cast<std::uint64_t>(system().currentTime());
    c.pidOk = pid == plan.bootPid;
    std::uint64_t created = 0;
    std::string image;
    c.idOk = queryProcessIdentity(pid, created, image);
    c.createdOk = c.idOk && created == plan.bootCreated;
    c.imageOk = c.idOk && image == plan.bootImage;
    c.validCurrentOk = verifyCurrentItems(root, plan);
    return c;
}

void traceChecks(const Path& root, const Plan& plan, const Checks& c) {
    appendTrace(root, traceText<TraceLine::ConfirmChecks>(
                          plan.phase, flag(c.phaseOk), flag(c.seqOk), flag(c.deadlineOk),
                          flag(c.pidOk), flag(c.idOk), flag(c.createdOk), flag(c.imageOk),
                          flag(c.validCurrentOk)));
}

// A missing journal is a failed parse like any other.
ExitCode confirmFrom(const Path& root, const JournalReading& journal, std::uint64_t sequence,
                     std::uint64_t pid) {
    if (journal.kind != JournalReading::Kind::Parsed) {
        appendTrace(root, traceText<TraceLine::ConfirmParseFailed>());
        return ExitCode::ConfirmRejected;
    }
    const Plan& plan = journal.plan;
    const Checks checks = runChecks(root, plan, sequence, pid);
    traceChecks(root, plan, checks);
    if (!checks.all()) return ExitCode::ConfirmRejected;
    if (!writeSequenceFile(root, sequence)) return ExitCode::IoFailed;
    if (!writeJournal(root, plan, phase::Confirmed)) return ExitCode::IoFailed;
    appendTrace(root, traceText<TraceLine::ConfirmCommitted>());
    // The old release can no longer be restored once committed. A removal that fails changes no
    // answer: the next command finds the backups beside "confirmed" and removes them.
    (void)removeTransactionBackups(root, plan, "confirm");
    return ExitCode::Ok;
}

}  // namespace

ExitCode confirm(const Path& root, std::uint64_t sequence, std::uint64_t pid) {
    if (!validateRoot(root)) return ExitCode::PathRejected;
    return withJournal(root, "confirm", [&](const JournalReading& journal) {
        return confirmFrom(root, journal, sequence, pid);
    });
}

}  // namespace tolvarine
