#include "boot/prepare_boot.h"

#include <string>
#include <string_view>

#include "boot/process_identity.h"
#include "core/trace.h"
#include "platform/system.h"
#include "record/journal.h"
#include "safety/confinement.h"
#include "safety/verification.h"
#include "transaction/locked_command.h"
#include "transaction/recover.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

// The image comes back as UTF-8 and is read the same way before it is confined to the root. A
// line break or zero byte in it could never be journaled and read back, so such an image is
// refused like one outside the root.
bool imageUnderRoot(const Installation& installation, const std::string& image) {
    Path path;
    return image.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos &&
           pathFromUtf8(image, path) && isUnderRoot(installation, path);
}

Outcome armBootAttempt(const Installation& installation, Plan& plan, std::uint64_t pid) {
    std::uint64_t created = 0;
    std::string image;
    const bool identOk = queryProcessIdentity(installation.system(), pid, created, image);
    const bool underOk = identOk && imageUnderRoot(installation, image);
    // Run whatever the identity checks gave, so that the trace line always shows all three.
    Outcome verified = verifyCurrentItems(installation, plan);
    appendTrace(installation,
                traceText<TraceLine::PrepareBootChecks>(flag(identOk), image, flag(underOk),
                                                        flag(verified.ok())));
    // The first check that failed decides, in the order of the trace line.
    if (!identOk) return Outcome::at(ExitCode::VerifyFailed, Step::ProcessIdentity);
    if (!underOk) {
        Outcome outside = Outcome::at(ExitCode::VerifyFailed, Step::ImageOutsideRoot);
        outside.path = image;
        return outside;
    }
    if (!verified.ok()) return verified;
    plan.bootCreated = created;
    plan.bootPid = pid;
    plan.bootImage = image;
    // Unsigned arithmetic: a clock near the end of the signed range wraps instead of overflowing.
    const auto now = static_cast<std::uint64_t>(installation.system().currentTime());
    plan.bootDeadline = now + static_cast<std::uint64_t>(BootWindowSeconds);
    Outcome journaled =
        advanceJournal(installation, plan, Phase::BootAttemptActive, command::PrepareBoot);
    return journaled.ok() ? Outcome::at(ExitCode::BootAttemptArmed, Step::BootArmed) : journaled;
}

// A second copy started during the trial (a double-click, a launcher) must not undo the release
// under the first one. The caller is the armed process when the low 32 bits match: the system
// knows no more of an id.
bool armedProcessRuns(const Installation& installation, const Plan& plan, std::uint64_t pid) {
    System& system = installation.system();
    if ((pid & 0xFFFFFFFFu) == (plan.bootPid & 0xFFFFFFFFu) ||
        !bootWindowOpen(plan, system.currentTime()))
        return false;
    std::uint64_t created = 0;
    std::string image;
    return queryProcessIdentity(system, plan.bootPid, created, image) &&
           created == plan.bootCreated && image == plan.bootImage;
}

// An attempt still armed at the next start, its process gone, means the new release never
// confirmed.
Outcome reenterBoot(const Installation& installation, const Plan& plan, std::uint64_t pid) {
    if (armedProcessRuns(installation, plan, pid)) {
        appendTrace(installation,
                    traceText<TraceLine::PrepareBootInProgress>(std::to_string(plan.bootPid)));
        return Outcome::at(ExitCode::BootAttemptInProgress, Step::BootAttemptInProgress);
    }
    appendTrace(installation, traceText<TraceLine::PrepareBootReentrant>());
    // A journal left at boot_attempt_active is rolled back again later.
    Outcome restored =
        rollBack(installation, plan, command::PrepareBoot, "prepareBoot-reentrant");
    return restored.ok() ? Outcome::at(ExitCode::ReentrantBootRolledBack, Step::ReentrantBoot)
                         : restored;
}

Outcome prepareBootFrom(const Installation& installation, const JournalReading& journal,
                        std::uint64_t pid) {
    if (journal.kind == JournalReading::Kind::Missing) return Outcome::done();
    if (journal.kind == JournalReading::Kind::Corrupt)
        return Outcome::at(ExitCode::CorruptJournal, Step::JournalRead);
    Plan plan = journal.plan;
    appendTrace(installation,
                traceText<TraceLine::PrepareBootPhase>(std::to_string(pid), phaseText(plan)));
    // What prepare-boot does itself is what the phase table has it write; the rest, an unknown
    // word included, is recovery's.
    if (plan.phase && isFinalPhase(*plan.phase)) return Outcome::done();
    if (isTransition(plan.phase, Phase::BootAttemptActive, command::PrepareBoot))
        return armBootAttempt(installation, plan, pid);
    if (plan.phase && journalsRollingBackFirst(*plan.phase, command::PrepareBoot))
        return reenterBoot(installation, plan, pid);
    return recoverJournal(installation, journal);
}

}  // namespace

bool bootWindowOpen(const Plan& plan, std::int64_t now) {
    return plan.bootDeadline >= static_cast<std::uint64_t>(now);
}

// A query of the journal that fails for another reason than absence counts as a journal: the
// parse then decides, so an unreadable journal is reported rather than taken for none.
Outcome prepareBoot(const Installation& installation, std::uint64_t pid) {
    return withJournal(installation, command::PrepareBoot, [&](const JournalReading& journal) {
        return prepareBootFrom(installation, journal, pid);
    });
}

}  // namespace tolvarine
