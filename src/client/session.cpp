#include "client/session.h"

#include "base/exit_code.h"
#include "client/codes.h"
#include "client/plan_file.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "record/record_reader.h"
#include "safety/confinement.h"
#include "transaction/plan_check.h"

namespace tolvarine::client {
namespace {

// The longest wait apply accepts; a value it would refuse is refused here, where the caller
// still hears about it.
constexpr std::uint32_t MaxTimeoutMs = 300000;

NativeString word(std::string_view ascii) { return pathFromAscii(ascii); }

NativeString number(std::uint64_t value) { return pathFromAscii(std::to_string(value)); }

NativeString ownPid() { return number(system().currentProcessId()); }

bool isRegularFile(const Path& path) {
    const FileInfo info = system().queryFile(path);
    return info.presence == Presence::Present && info.regular;
}

}  // namespace

bool absolutePathFromUtf8(std::string_view utf8, Path& path) {
    Path converted;
    if (utf8.empty() || !pathFromUtf8(utf8, converted) || !isAbsolutePath(converted)) return false;
    path = std::move(converted);
    return true;
}

int openSession(std::string_view helperUtf8, std::string_view rootUtf8, Session& session) {
    Session opened;
    if (!absolutePathFromUtf8(helperUtf8, opened.helper) ||
        !absolutePathFromUtf8(rootUtf8, opened.root) || !validateRoot(opened.root))
        return ArgumentRefused;
    if (!isRegularFile(opened.helper)) return HelperFailed;
    session = std::move(opened);
    return Done;
}

int writePlan(const Session& session, std::string_view planPathUtf8, std::uint64_t previous,
              std::uint64_t next, const std::vector<PlanItem>& items, std::string& transactionId) {
    Path planPath;
    if (!absolutePathFromUtf8(planPathUtf8, planPath)) return ArgumentRefused;
    Plan plan;
    plan.previousSequence = previous;
    plan.nextSequence = next;
    plan.items = items;
    // The id is checked with the rest, so it is drawn first; a refused plan only wastes it.
    if (!newTransactionId(plan.transactionId)) return SystemFailed;
    std::string text;
    if (!planFileText(plan, text)) return ArgumentRefused;
    const int stored = storePlanFile(session.root, planPath, text);
    if (stored == Done) transactionId = plan.transactionId;
    return stored;
}

int verifyPlan(const Session& session, std::string_view planPathUtf8) {
    Path planPath;
    if (!absolutePathFromUtf8(planPathUtf8, planPath)) return ArgumentRefused;
    if (!planPathAccepted(session.root, planPath)) return static_cast<int>(ExitCode::PathRejected);
    Plan plan;
    if (!parsePlan(planPath, plan, ParseMode::PlanFile) ||
        !stagedReleaseAccepted(session.root, plan))
        return static_cast<int>(ExitCode::VerifyFailed);
    return Done;
}

int startApply(const Session& session, std::string_view planPathUtf8, std::uint32_t timeoutMs,
               std::optional<std::string_view> restartUtf8) {
    Path planPath, restart;
    if (!absolutePathFromUtf8(planPathUtf8, planPath) || timeoutMs == 0 ||
        timeoutMs > MaxTimeoutMs || (restartUtf8 && !absolutePathFromUtf8(*restartUtf8, restart)))
        return ArgumentRefused;
    std::vector<NativeString> words{word("apply"),    word("--root"),       session.root,
                                    word("--plan"),   planPath,             word("--wait-pid"),
                                    ownPid(),         word("--timeout-ms"), number(timeoutMs)};
    if (restartUtf8) {
        words.push_back(word("--restart"));
        words.push_back(restart);
    }
    if (!isRegularFile(session.helper)) return HelperFailed;
    return system().startDetached(session.helper, words, session.root).started ? Done
                                                                               : HelperFailed;
}

int runHelper(const Session& session, const std::vector<NativeString>& words) {
    std::uint32_t exitCode = 0;
    if (!system().runToExit(session.helper, words, exitCode)) return HelperFailed;
    return static_cast<int>(exitCode);
}

StartAction onStartup(const Session& session, int& code) {
    code = runHelper(session, {word("prepare-boot"), word("--root"), session.root, word("--pid"),
                               ownPid()});
    switch (code) {
        case static_cast<int>(ExitCode::BootAttemptArmed): return StartAction::ConfirmWhenHealthy;
        case static_cast<int>(ExitCode::Ok): return StartAction::Normal;
        case static_cast<int>(ExitCode::ReentrantBootRolledBack): return StartAction::Restart;
        case static_cast<int>(ExitCode::VerifyFailed):
            // The new release cannot be armed; putting the old one back is the only way on.
            code = recoverInstallation(session);
            return code == static_cast<int>(ExitCode::Ok) ? StartAction::Restart
                                                          : StartAction::Failed;
        default: return StartAction::Failed;
    }
}

int confirmRelease(const Session& session, std::uint64_t sequence) {
    return runHelper(session, {word("confirm"), word("--root"), session.root, word("--sequence"),
                               number(sequence), word("--pid"), ownPid()});
}

int recoverInstallation(const Session& session) {
    return runHelper(session, {word("recover"), word("--root"), session.root});
}

}  // namespace tolvarine::client
