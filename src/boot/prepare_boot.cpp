#include "boot/prepare_boot.h"

#include <string>
#include <string_view>

#include "boot/process_identity.h"
#include "core/trace.h"
#include "platform/system.h"
#include "record/journal.h"
#include "safety/confinement.h"
#include "safety/verification.h"
#include "transaction/installation_lock.h"
#include "transaction/recover.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

// The image comes back as UTF-8 and is read the same way before it is confined to the root. A
// line break or zero byte in it could never be journaled and read back, so such an image is
// refused like one outside the root.
bool imageUnderRoot(const Path& root, const std::string& image) {
    Path path;
    return image.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos &&
           pathFromUtf8(image, path) && isUnderRoot(root, path);
}

ExitCode armBootAttempt(const Path& root, Plan& plan, std::uint64_t pid) {
    std::uint64_t created = 0;
    std::string image;
    const bool identOk = queryProcessIdentity(pid, created, image);
    const bool underOk = identOk && imageUnderRoot(root, image);
    // Run whatever the identity checks gave, so that the trace line always shows all three.
    const bool validCurrentOk = verifyCurrentItems(root, plan);
    appendTrace(root, traceText<TraceLine::PrepareBootChecks>(flag(identOk), image, flag(underOk),
                                                              flag(validCurrentOk)));
    if (!identOk || !underOk || !validCurrentOk) return ExitCode::VerifyFailed;
    plan.bootCreated = created;
    plan.bootPid = pid;
    plan.bootImage = image;
    // Unsigned arithmetic: a clock near the end of the signed range wraps instead of overflowing.
    const auto now = static_cast<std::uint64_t>(system().currentTime());
    plan.bootDeadline = now + static_cast<std::uint64_t>(BootWindowSeconds);
    if (!writeJournal(root, plan, phase::BootAttemptActive)) return ExitCode::IoFailed;
    return ExitCode::BootAttemptArmed;
}

// An attempt still armed at the next start means the new release never confirmed.
ExitCode rollBackReentrantBoot(const Path& root, const Plan& plan) {
    appendTrace(root, traceText<TraceLine::PrepareBootReentrant>());
    // A journal left at boot_attempt_active is rolled back again later.
    writeJournal(root, plan, phase::RollingBack);
    if (!restore(root, plan, "prepareBoot-reentrant")) return ExitCode::IoFailed;
    return ExitCode::ReentrantBootRolledBack;
}

ExitCode prepareBootFrom(const Path& root, const JournalReading& journal, std::uint64_t pid) {
    if (journal.kind == JournalReading::Kind::Missing) return ExitCode::Ok;
    if (journal.kind == JournalReading::Kind::Corrupt) return ExitCode::CorruptJournal;
    Plan plan = journal.plan;
    appendTrace(root, traceText<TraceLine::PrepareBootPhase>(std::to_string(pid), plan.phase));
    if (plan.phase == phase::Confirmed || plan.phase == phase::RolledBack) return ExitCode::Ok;
    if (plan.phase == phase::AwaitingBootOk) return armBootAttempt(root, plan, pid);
    if (plan.phase == phase::BootAttemptActive) return rollBackReentrantBoot(root, plan);
    return recoverJournal(root, journal);
}

}  // namespace

// A query of the journal that fails for another reason than absence counts as a journal: the
// parse then decides, so an unreadable journal is reported rather than taken for none.
ExitCode prepareBoot(const Path& root, std::uint64_t pid) {
    return withJournal(root, "prepareBoot", [&](const JournalReading& journal) {
        return prepareBootFrom(root, journal, pid);
    });
}

}  // namespace tolvarine
