#include "boot/prepare_boot.h"

#include <string>

#include "boot/process_identity.h"
#include "core/trace.h"
#include "platform/system.h"
#include "record/journal.h"
#include "record/record_reader.h"
#include "safety/confinement.h"
#include "safety/verification.h"
#include "transaction/recover.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

std::string flag(bool value) { return value ? "1" : "0"; }

// The image comes back as UTF-8 and is read the same way before it is confined to the root.
bool imageUnderRoot(const Path& root, const std::string& image) {
    Path path;
    return pathFromUtf8(image, path) && isUnderRoot(root, path);
}

ExitCode armBootAttempt(const Path& root, Plan& plan, std::uint64_t pid) {
    std::uint64_t created = 0;
    std::string image;
    const bool identOk = queryProcessIdentity(pid, created, image);
    const bool underOk = identOk && imageUnderRoot(root, image);
    // Run whatever the identity checks gave, so that the trace line always shows all three.
    const bool validCurrentOk = verifyCurrentItems(root, plan);
    appendTrace(root, "prepareBoot awaiting_boot_ok: identOk=" + flag(identOk) +
                          " image=" + image + " underOk=" + flag(underOk) +
                          " validCurrentOk=" + flag(validCurrentOk));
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
    appendTrace(root, "prepareBoot: phase already boot_attempt_active -> "
                      "rolling back (re-entrant call?)");
    // Neither result matters: a journal left at boot_attempt_active is rolled back again later.
    writeJournal(root, plan, phase::RollingBack);
    restore(root, plan, "prepareBoot-reentrant");
    return ExitCode::ReentrantBootRolledBack;
}

}  // namespace

ExitCode prepareBoot(const Path& root, std::uint64_t pid) {
    const Path journal = journalPath(root);
    // A query that fails for another reason than absence counts as a journal: the parse then
    // decides, so an unreadable journal is reported rather than taken for none.
    if (system().queryAttributes(journal).presence == Presence::Missing) return ExitCode::Ok;
    Plan plan;
    if (!parsePlan(journal, plan, ParseMode::Journal)) return ExitCode::CorruptJournal;
    appendTrace(root, "prepareBoot: pid=" + std::to_string(pid) + " phase=" + plan.phase);
    if (plan.phase == phase::Confirmed || plan.phase == phase::RolledBack) return ExitCode::Ok;
    if (plan.phase == phase::AwaitingBootOk) return armBootAttempt(root, plan, pid);
    if (plan.phase == phase::BootAttemptActive) return rollBackReentrantBoot(root, plan);
    return recover(root);
}

}  // namespace tolvarine
