#include "client/session.h"

#include "base/exit_code.h"
#include "client/codes.h"
#include "client/plan_file.h"
#include "client/self_location.h"
#include "core/outcome.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "record/record_reader.h"
#include "safety/confinement.h"
#include "transaction/plan_check.h"
#include "transaction/process_wait.h"

namespace tolvarine::client {
namespace {

constexpr int PathRejected = static_cast<int>(ExitCode::PathRejected);
constexpr int VerifyFailed = static_cast<int>(ExitCode::VerifyFailed);

NativeString word(std::string_view ascii) { return pathFromAscii(ascii); }

NativeString number(std::uint64_t value) { return pathFromAscii(std::to_string(value)); }

NativeString ownPid(const Session& s) { return number(s.system->currentProcessId()); }

bool isRegularFile(System& system, const Path& path) {
    const FileInfo info = system.queryFile(path);
    return info.presence == Presence::Present && info.regular;
}

// A UTF-8 path argument as a path; the refusal when it is not valid UTF-8.
bool argumentPath(Session& s, std::string_view subject, std::string_view utf8, Path& path) {
    if (pathFromUtf8(utf8, path) && !utf8.empty()) return true;
    const std::string name(subject);
    s.refusal = {name, "not-utf8", name + ": is not valid UTF-8"};
    return false;
}

// A UTF-8 path that must be absolute; false when it is not, or is not valid UTF-8.
bool absolutePathFromUtf8(std::string_view utf8, Path& path) {
    return !utf8.empty() && pathFromUtf8(utf8, path) && isAbsolutePath(path);
}

// The plan path as apply's first step judges it: the reason from the same checks, the verdict
// from apply's own function.
int planPathVerdict(Session& s, std::string_view planUtf8, Path& planPath) {
    if (!argumentPath(s, "plan_path", planUtf8, planPath)) return ArgumentRefused;
    if (auto refused = pathRefusal(s.installation(), planPath, "plan_path", planUtf8))
        return refuse(s, PathRejected, std::move(*refused));
    if (!planPathAccepted(s.installation(), planPath).ok())
        return refuse(s, PathRejected, {"plan_path", "refused",
                                        "plan_path: apply refuses " + std::string(planUtf8)});
    return Done;
}

// The first item whose staged file the helper's check refuses, each checked alone so that the
// one at fault is known and no file is read twice.
int verifyItems(Session& s, const Plan& plan) {
    const Installation installation = s.installation();
    for (const PlanItem& item : plan.items) {
        Plan single = plan;
        single.items = {item};
        const Outcome verdict = stagedReleaseAccepted(installation, single);
        if (!verdict.ok())
            return refuse(s, VerifyFailed, stagedItemRefusal(installation, item, verdict.step));
    }
    return Done;
}

// What the recorded step means where a person must act on it: the executable is this process's.
std::string stepAccount(const Session& s, const ResultRecord& r) {
    std::string account = "at step " + r.step;
    SelfLocation self;
    if (r.step == stepWord(Step::ImageOutsideRoot) && locateSelf(*s.system, self))
        account += ": this process's executable " + nativeToUtf8(self.executable) +
                   " is not under the root " + nativeToUtf8(s.root);
    if (!r.item.empty()) account += ", item " + r.item;
    if (!r.error.empty()) account += ", system error: " + r.error;
    return account;
}

// Which command answered what, and why where the record it wrote in this run says so: its
// command and code, written no earlier than the run began (a path that takes no lock writes none).
Refusal answerRefusal(const Session& s, std::string_view command, int code,
                      std::int64_t began) {
    const std::string head = std::string(command) + ": answered " + std::to_string(code) + " " +
                             std::string(codeName(code));
    if (code == HelperFailed)
        return {std::string(command), "not-run", head + ": the helper did not run to its end"};
    const ResultReading reading = readResultRecord(s.installation());
    const ResultRecord& r = reading.record;
    if (reading.kind != ResultReading::Kind::Read || r.command != command || r.code != code ||
        r.time < began)
        return {std::string(command), "no-result", head + " and wrote no result record"};
    return {std::string(command), r.step, head + " " + stepAccount(s, r)};
}

// Runs one helper command and waits: its exit code, or HelperFailed.
int runHelper(const Session& session, const std::vector<NativeString>& words) {
    std::uint32_t exitCode = 0;
    if (!session.system->runToExit(session.helper, words, exitCode)) return HelperFailed;
    return static_cast<int>(exitCode);
}

// Runs one helper command; an answer other than Ok leaves its account in the refusal.
int runReporting(Session& s, std::string_view command, const std::vector<NativeString>& words) {
    const std::int64_t began = s.system->currentTime();
    const int code = runHelper(s, words);
    if (code != static_cast<int>(ExitCode::Ok)) s.refusal = answerRefusal(s, command, code, began);
    return code;
}

}  // namespace

int refuse(Session& session, int code, Refusal refusal) {
    session.refusal = std::move(refusal);
    return code;
}

int openSession(std::string_view helperUtf8, std::string_view rootUtf8, Session& session,
                System& system) {
    Session opened;
    opened.system = &system;
    if (!absolutePathFromUtf8(helperUtf8, opened.helper) ||
        !absolutePathFromUtf8(rootUtf8, opened.root) || !validateRoot(opened.installation()))
        return ArgumentRefused;
    if (!isRegularFile(system, opened.helper)) return HelperFailed;
    session = std::move(opened);
    return Done;
}

int writePlan(Session& session, std::string_view planPathUtf8, std::uint64_t previous,
              std::uint64_t next, const std::vector<PlanItem>& items, std::string& transactionId) {
    Path planPath;
    if (!argumentPath(session, "plan_path", planPathUtf8, planPath)) return ArgumentRefused;
    if (auto refused = storeRefusal(session.installation(), planPath, planPathUtf8))
        return refuse(session, ArgumentRefused, std::move(*refused));
    Plan plan;
    plan.previousSequence = previous;
    plan.nextSequence = next;
    plan.items = items;
    // The id is checked with the rest, so it is drawn first; a refused plan only wastes it.
    if (!newTransactionId(*session.system, plan.transactionId))
        return refuse(session, SystemFailed,
                      {"transaction_id", "no-random",
                       "transaction_id: the system's secure generator gave no bytes"});
    std::string text;
    if (!planFileText(plan, text))
        return refuse(session, ArgumentRefused,
                      planFieldRefusal(previous, next, items)
                          .value_or(Refusal{"items", "refused",
                                            "items: the helper's plan reader refuses them"}));
    if (storePlanFile(session.installation(), planPath, text) != Done)
        return refuse(session, SystemFailed,
                      {"plan_path", "not-written",
                       "plan_path: " + std::string(planPathUtf8) + " could not be written"});
    transactionId = plan.transactionId;
    return Done;
}

int verifyPlan(Session& session, std::string_view planPathUtf8) {
    Path planPath;
    if (const int verdict = planPathVerdict(session, planPathUtf8, planPath); verdict != Done)
        return verdict;
    Plan plan;
    if (!parsePlan(*session.system, planPath, plan, ParseMode::PlanFile))
        return refuse(session, VerifyFailed,
                      {"plan_path", "not-a-plan",
                       "plan_path: " + std::string(planPathUtf8) + " is not a valid plan file"});
    return verifyItems(session, plan);
}

int startApply(Session& session, std::string_view planPathUtf8, std::uint32_t timeoutMs,
               std::optional<std::string_view> restartUtf8) {
    Path planPath, restart;
    if (const int verdict = planPathVerdict(session, planPathUtf8, planPath); verdict != Done)
        return verdict;
    if (restartUtf8) {
        if (!argumentPath(session, "restart_path", *restartUtf8, restart)) return ArgumentRefused;
        if (auto refused =
                pathRefusal(session.installation(), restart, "restart_path", *restartUtf8))
            return refuse(session, PathRejected, std::move(*refused));
    }
    // A value apply would refuse is refused here, where the caller still hears about it.
    if (timeoutMs == 0 || timeoutMs > LongestWaitMs)
        return refuse(session, static_cast<int>(ExitCode::WaitFailed),
                      {"timeout_ms", "out-of-range",
                       "timeout_ms: " + std::to_string(timeoutMs) +
                           " is outside 1 to " + std::to_string(LongestWaitMs) + " milliseconds"});
    std::vector<NativeString> words{word("apply"),    word("--root"),       session.root,
                                    word("--plan"),   planPath,             word("--wait-pid"),
                                    ownPid(session),  word("--timeout-ms"), number(timeoutMs)};
    if (restartUtf8) words.insert(words.end(), {word("--restart"), restart});
    if (!isRegularFile(*session.system, session.helper))
        return refuse(session, HelperFailed,
                      {"helper", "missing",
                       "helper: " + nativeToUtf8(session.helper) + " is no longer a regular file"});
    const StartResult started = session.system->startDetached(session.helper, words, session.root);
    if (started.started) return Done;
    return refuse(session, HelperFailed,
                  {"helper", "not-started",
                   "helper: " + nativeToUtf8(session.helper) + " could not be started: " +
                       session.system->errorText(started.error)});
}

StartAction onStartup(Session& session, int& code) {
    const std::int64_t began = session.system->currentTime();
    code = runHelper(session, {word("prepare-boot"), word("--root"), session.root, word("--pid"),
                               ownPid(session)});
    switch (code) {
        case static_cast<int>(ExitCode::BootAttemptArmed): return StartAction::ConfirmWhenHealthy;
        case static_cast<int>(ExitCode::Ok): return StartAction::Normal;
        case static_cast<int>(ExitCode::ReentrantBootRolledBack): return StartAction::Restart;
        default: break;
    }
    // prepare-boot's own account, taken from its record before recover replaces it.
    session.refusal = answerRefusal(session, "prepare-boot", code, began);
    if (code != VerifyFailed) return StartAction::Failed;
    // The new release cannot be armed; putting the old one back is the only way on. The answer
    // that decided stays prepare-boot's.
    session.refusal.message += "; the new release was not armed";
    const int recovered = runHelper(session, {word("recover"), word("--root"), session.root});
    if (recovered == static_cast<int>(ExitCode::Ok)) {
        session.refusal.message += ", and recover put the previous release back";
        return StartAction::Restart;
    }
    session.refusal.message += ", and recover then answered " + std::to_string(recovered) + " " +
                               std::string(codeName(recovered));
    code = recovered;
    return StartAction::Failed;
}

int confirmRelease(Session& session, std::uint64_t sequence) {
    return runReporting(session, "confirm",
                        {word("confirm"), word("--root"), session.root, word("--sequence"),
                         number(sequence), word("--pid"), ownPid(session)});
}

int recoverInstallation(Session& session) {
    return runReporting(session, "recover", {word("recover"), word("--root"), session.root});
}

}  // namespace tolvarine::client
