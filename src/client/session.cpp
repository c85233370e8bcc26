#include "client/session.h"

#include <utility>

#include "client/codes.h"
#include "client/failed_update.h"
#include "client/journal_state.h"
#include "client/plan_file.h"
#include "client/self_location.h"
#include "core/command.h"
#include "core/outcome.h"
#include "platform/backoff.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "record/record_reader.h"
#include "record/sequence_file.h"
#include "release/release_manifest.h"
#include "release/release_trust.h"
#include "release/trust_sources.h"
#include "safety/confinement.h"
#include "safety/verification.h"
#include "transaction/plan_check.h"
#include "transaction/process_wait.h"

namespace tolvarine::client {
namespace {

constexpr int Ok = answerCode(ExitCode::Ok);
constexpr int PathRejected = answerCode(ExitCode::PathRejected);
constexpr int VerifyFailed = answerCode(ExitCode::VerifyFailed);
constexpr int IoFailed = answerCode(ExitCode::IoFailed);

NativeString word(std::string_view ascii) { return pathFromAscii(ascii); }

NativeString number(std::uint64_t value) { return pathFromAscii(std::to_string(value)); }

// A helper command's words: its word, then its options.
std::vector<NativeString> helperWords(const Command& command, std::vector<NativeString> options) {
    options.insert(options.begin(), word(command.word));
    return options;
}

NativeString ownPid(const Session& s) { return number(s.system->currentProcessId()); }

bool isRegularFile(System& system, const Path& path) {
    const FileInfo info = system.queryFile(path);
    return info.presence == Presence::Present && info.regular;
}

// A UTF-8 path argument as a path; the refusal when it is not valid UTF-8.
std::optional<Answer> argumentPath(std::string_view subject, std::string_view utf8, Path& path) {
    if (pathFromUtf8(utf8, path) && !utf8.empty()) return std::nullopt;
    return Answer{ArgumentRefused, refusal(subject, "not-utf8", "is not valid UTF-8")};
}

// A UTF-8 path that must be absolute; false when it is not, or is not valid UTF-8.
bool absolutePathFromUtf8(std::string_view utf8, Path& path) {
    return !utf8.empty() && pathFromUtf8(utf8, path) && isAbsolutePath(path);
}

// A path given to apply, refused for the first rule it breaks; none when it breaks none.
std::optional<Answer> givenPathRefusal(const Session& s, std::string_view subject,
                                       std::string_view utf8, Path& path) {
    if (auto refused = argumentPath(subject, utf8, path)) return refused;
    if (auto refused = pathRefusal(givenPathFault(s.installation(), path), subject, utf8))
        return Answer{PathRejected, std::move(*refused)};
    return std::nullopt;
}

// The plan path as apply's first step judges it: the path's own rules, then the root's.
std::optional<Answer> planPathRefusal(const Session& s, std::string_view utf8, Path& path) {
    if (auto refused = givenPathRefusal(s, "plan_path", utf8, path)) return refused;
    if (validateRoot(s.installation())) return std::nullopt;
    return Answer{PathRejected,
                  refusal("plan_path", "refused", "apply refuses " + std::string(utf8))};
}

// Where releases are signature-checked, the signed release over the manifest and signature
// bytes that hashing the staged files read, so that what is checked is what was hashed.
Answer verifySigned(const Session& s, const Plan& plan, const VerifiedFiles& seen,
                    const TrustLoading& trust) {
    if (trust.kind == TrustLoading::Kind::Unchecked) return {};
    if (trust.kind == TrustLoading::Kind::Refused) return {VerifyFailed, trustRefusal(trust)};
    const ReleaseVerdict verdict =
        checkSignedRelease(s.installation(), plan, seen.manifest, seen.signature, trust.trust);
    if (accepted(verdict)) return {};
    return {VerifyFailed, signedReleaseRefusal(verdict, trust.trust.product)};
}

// The first item at fault, by the helper's own check of the whole plan; then the signed release.
Answer verifyRelease(const Session& s, const Plan& plan, const TrustLoading& trust) {
    VerifiedFiles seen;
    const ItemVerdict verdict =
        stagedReleaseVerdict(s.installation(), plan, &seen, Checker::Application);
    if (verdict.ok()) return verifySigned(s, plan, seen, trust);
    for (const PlanItem& item : plan.items)
        if (item.name == verdict.item)
            return {VerifyFailed, stagedItemRefusal(*s.system, item, verdict)};
    return {VerifyFailed,
            refusal(verdict.item, "refused", "the helper's verification refuses it")};
}

// Without "release.sequence", the release a plan is built on is the installed signed manifest's,
// where one is signed by a trusted key: apply requires the plan to say so.
std::uint64_t installedFloor(const Installation& installation) {
    const TrustLoading trust = loadReleaseTrust(installation);
    if (trust.kind != TrustLoading::Kind::Loaded) return 0;
    return installedSignedSequence(installation, trust.trust).value_or(0);
}

// Which plans have their staged release verified before they are written.
enum class StagedCheck : std::uint8_t { WhenSigned, Always };

// A plan about to be written, verified as apply will verify it; none when it passes.
std::optional<Answer> stagedRefusal(const Session& s, const Plan& plan, StagedCheck check) {
    const TrustLoading trust = loadReleaseTrust(s.installation());
    if (check == StagedCheck::WhenSigned && trust.kind == TrustLoading::Kind::Unchecked)
        return std::nullopt;
    Answer verified = verifyRelease(s, plan, trust);
    if (verified.code == Done) return std::nullopt;
    return verified;
}

// The plan's text, or the refusal of the field it breaks.
std::optional<Answer> planTextRefusal(const Plan& plan, std::string& text) {
    const std::uint64_t previous = plan.previousSequence, next = plan.nextSequence;
    if (const FieldFault fault = writableFieldFault(previous, next, plan.items); !fault.ok())
        return Answer{ArgumentRefused, planFieldRefusal(fault, previous, next)};
    if (planFileText(plan, text)) return std::nullopt;
    return Answer{ArgumentRefused,
                  refusal("items", "refused", "the helper's plan reader refuses them")};
}

// Stores `plan` under a fresh transaction id once it and, as `check` says, its staged release
// pass; a refused plan writes nothing.
Answer storePlan(const Session& s, std::string_view planPathUtf8, Plan plan, StagedCheck check,
                 std::string& transactionId) {
    Path planPath;
    if (auto refused = argumentPath("plan_path", planPathUtf8, planPath)) return *refused;
    if (auto refused = storeRefusal(s.installation(), planPath, planPathUtf8))
        return {ArgumentRefused, std::move(*refused)};
    // The id is checked with the rest, so it is drawn first; a refused plan only wastes it.
    if (!newTransactionId(*s.system, plan.transactionId))
        return {SystemFailed, refusal("transaction_id", "no-random",
                                      "the system's secure generator gave no bytes")};
    // A plan made from the manifest has no field of the caller's: the release's check explains a
    // refusal better than a field rule (a signed sequence at the installed one is a downgrade).
    const bool releaseFirst = check == StagedCheck::Always;
    if (releaseFirst)
        if (auto refused = stagedRefusal(s, plan, check)) return *refused;
    std::string text;
    if (auto refused = planTextRefusal(plan, text)) return *refused;
    if (!releaseFirst)
        if (auto refused = stagedRefusal(s, plan, check)) return *refused;
    if (storePlanFile(s.installation(), planPath, text) != Done)
        return {SystemFailed, refusal("plan_path", "not-written",
                                      std::string(planPathUtf8) + " could not be written")};
    transactionId = plan.transactionId;
    return {};
}

// A staged file the plan describes as found: its digest and size. Refused (VerifyFailed, with
// verification's words) when it is not there to describe.
std::optional<Answer> describeStaged(const Session& s, PlanItem& item) {
    Path file;
    const bool named = s.installation().itemPath(item.stagedPath, file);
    const FileInfo info = named ? s.system->queryFile(file) : FileInfo{};
    const std::string at = item.name + " (staged at " + item.stagedPath + ") ";
    if (named && info.presence == Presence::Missing)
        return Answer{VerifyFailed, refusal(item.name, "missing", at + "does not exist")};
    item.size = info.size;
    if (named && info.presence == Presence::Present && info.regular &&
        sha256File(*s.system, file, item.sha256))
        return std::nullopt;
    return Answer{VerifyFailed, refusal(item.name, "unreadable", at + "cannot be read")};
}

// The staged manifest's members, read as the helper reads them.
std::optional<Answer> readStagedManifest(const Session& s, const PlanItem& item,
                                         ReleaseManifest& manifest) {
    Path file;
    std::optional<std::string> bytes;
    if (s.installation().itemPath(item.stagedPath, file))
        bytes = readWholeFile(*s.system, file, MaxManifestBytes);
    // Larger than any manifest read, or gone since it was hashed: refused as unreadable.
    if (!bytes) return Answer{VerifyFailed, refusal(item.name, "unreadable",
                                                    item.stagedPath + " cannot be read")};
    ManifestReading reading = readReleaseManifest(*bytes);
    if (reading.manifest) {
        manifest = std::move(*reading.manifest);
        return std::nullopt;
    }
    return Answer{VerifyFailed, signedReleaseRefusal(ManifestUnread{reading.refusal}, {})};
}

// The five items staged in `staging`, the content files as the manifest describes them and the
// two signed files as found; the sequences the installed one and the manifest's.
std::optional<Answer> planFromManifest(const Session& s, std::string_view staging, Plan& plan) {
    if (!isSafeRelativePath(staging) || !keepsItsNameOnWindows(staging))
        return Answer{ArgumentRefused,
                      refusal("staging_path", "unsafe-path",
                              "must be a '/'-separated path under the root, without \"..\", "
                              "'\\', ':', \"//\" or a trailing '/'")};
    for (const std::string_view name : ExpectedItemNames)
        plan.items.push_back({std::string(name), std::string(staging) + "/" + std::string(name),
                              {}, 0});
    for (std::size_t i = ManifestFileNames.size(); i < plan.items.size(); ++i)
        if (auto refused = describeStaged(s, plan.items[i])) return refused;
    ReleaseManifest manifest;
    if (auto refused = readStagedManifest(s, plan.items[3], manifest)) return refused;
    for (std::size_t i = 0; i < ManifestFileNames.size(); ++i) {
        plan.items[i].sha256 = manifest.files[i].sha256;
        plan.items[i].size = manifest.files[i].size;
    }
    if (!readSequenceFile(s.installation(), plan.previousSequence))
        plan.previousSequence = installedFloor(s.installation());
    plan.nextSequence = manifest.sequence;
    return std::nullopt;
}

// What the recorded step means where a person must act on it: the executable is this process's.
std::string stepAccount(const Session& s, const ResultRecord& r) {
    std::string account = "at step " + r.step;
    SelfLocation self;
    if (r.step == stepWord(Step::ImageOutsideRoot) && locateSelf(*s.system, self))
        account += ": this process's executable " + nativeToUtf8(self.executable) +
                   " is not under the root " + nativeToUtf8(s.root);
    if (!r.item.empty()) account += ", item " + r.item;
    if (!r.path.empty()) account += ", path " + r.path;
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
    const Result<std::uint32_t> exitCode = session.system->runToExit(session.helper, words);
    if (!exitCode) return HelperFailed;
    return static_cast<int>(*exitCode);
}

// Runs one helper command with its options; an answer other than Ok comes with its account.
Answer runReporting(const Session& s, const Command& command,
                    std::vector<NativeString> options) {
    const std::int64_t began = s.system->currentTime();
    const int code = runHelper(s, helperWords(command, std::move(options)));
    if (code == Ok) return {};
    return {code, answerRefusal(s, command.word, code, began)};
}

// One run of a helper command at a start: its answer, when it began, and whether it left a
// rollback unfinished.
struct StartRun {
    int code = Ok;
    std::int64_t began = 0;
    bool blocked = false;
};

// The rollback did not finish: a restore step failed, or the journal is still "rolling_back".
// The installed files are then a mix of two releases.
bool rollbackBlocked(const Session& s, std::string_view command, const StartRun& run) {
    if (run.code != IoFailed) return false;
    const ResultReading reading = readResultRecord(s.installation());
    const ResultRecord& r = reading.record;
    if (reading.kind == ResultReading::Kind::Read && r.command == command && r.time >= run.began &&
        (r.step == stepWord(Step::RestoreItem) || r.step == stepWord(Step::RestoreSequence)))
        return true;
    Plan plan;
    return readJournal(s.installation(), plan) == JournalPresence::Readable &&
           plan.phase == Phase::RollingBack;
}

// Runs the command, and again after each pause while it leaves a rollback unfinished: the file
// that blocked it is often one an exiting process lets go of a moment later.
StartRun runSettling(const Session& s, const Command& command,
                     std::vector<NativeString> options) {
    const std::vector<NativeString> words = helperWords(command, std::move(options));
    StartRun run;
    for (std::size_t tries = 0;; ++tries) {
        run.began = s.system->currentTime();
        run.code = runHelper(s, words);
        run.blocked = rollbackBlocked(s, command.word, run);
        if (!run.blocked || tries == std::size(RollbackRetryPausesMs)) return run;
        sleepMilliseconds(RollbackRetryPausesMs[tries]);
    }
}

// The actions that need no account.
std::optional<StartAction> plainAction(int code) {
    switch (code) {
        case Ok: return StartAction::Normal;
        case answerCode(ExitCode::BootAttemptArmed): return StartAction::ConfirmWhenHealthy;
        case answerCode(ExitCode::ReentrantBootRolledBack): return StartAction::Restart;
        case answerCode(ExitCode::BootAttemptInProgress): return StartAction::HandOver;
        default: return std::nullopt;
    }
}

// A blocked rollback's answer: load nothing until a later start finishes it.
void markBlocked(Startup& startup) {
    startup.action = StartAction::DoNotLoad;
    startup.answer.refusal.message +=
        "; the rollback could not finish: the installed files are a mix of two releases";
}

// After 5 the new release cannot be armed; putting the old one back is the only way on. The
// answer that decided stays prepare-boot's when recover succeeds.
Startup recoverAfterRefusal(const Session& s, Startup startup) {
    std::string& message = startup.answer.refusal.message;
    message += "; the new release was not armed";
    const StartRun recovered =
        runSettling(s, command::Recover, {word("--root"), s.root});
    if (recovered.code == Ok) {
        message += ", and recover put the previous release back";
        startup.action = StartAction::Restart;
        return startup;
    }
    message += ", and recover then answered " + std::to_string(recovered.code) + " " +
               std::string(codeName(recovered.code));
    startup.answer.code = recovered.code;
    if (recovered.blocked) markBlocked(startup);
    return startup;
}

// What the start's answer tells the application to do, with the account of a refusal.
Startup startupAction(const Session& s) {
    const StartRun boot =
        runSettling(s, command::PrepareBoot, {word("--root"), s.root, word("--pid"), ownPid(s)});
    if (const auto plain = plainAction(boot.code)) return {*plain, {boot.code, {}}, {}};
    // prepare-boot's own account, taken from its record before recover replaces it.
    Startup startup{StartAction::Failed,
                    {boot.code, answerRefusal(s, command::PrepareBoot.word, boot.code, boot.began)},
                    {}};
    if (boot.blocked) markBlocked(startup);
    if (boot.code != VerifyFailed) return startup;
    return recoverAfterRefusal(s, std::move(startup));
}

std::optional<Answer> timeoutRefusal(std::uint32_t timeoutMs) {
    // A value apply would refuse is refused here, where the caller still hears about it.
    if (timeoutMs != 0 && timeoutMs <= LongestWaitMs) return std::nullopt;
    return Answer{answerCode(ExitCode::WaitFailed),
                  refusal("timeout_ms", "out-of-range",
                          std::to_string(timeoutMs) + " is outside 1 to " +
                              std::to_string(LongestWaitMs) + " milliseconds")};
}

Answer startHelper(const Session& session, const std::vector<NativeString>& words) {
    const std::string helper = nativeToUtf8(session.helper);
    if (!isRegularFile(*session.system, session.helper))
        return {HelperFailed,
                refusal("helper", "missing", helper + " is no longer a regular file")};
    const Result<std::uint32_t> started =
        session.system->startDetached(session.helper, words, session.root);
    if (started) return {};
    return {HelperFailed, refusal("helper", "not-started",
                                  helper + " could not be started: " +
                                      session.system->errorText(started.error()))};
}

}  // namespace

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

Answer writePlan(const Session& session, std::string_view planPathUtf8, std::uint64_t previous,
                 std::uint64_t next, const std::vector<PlanItem>& items,
                 std::string& transactionId) {
    Plan plan;
    plan.previousSequence = previous;
    plan.nextSequence = next;
    plan.items = items;
    return storePlan(session, planPathUtf8, std::move(plan), StagedCheck::WhenSigned,
                     transactionId);
}

Answer writePlanFromManifest(const Session& session, std::string_view planPathUtf8,
                             std::string_view stagingUtf8, std::string& transactionId) {
    Plan plan;
    if (auto refused = planFromManifest(session, stagingUtf8, plan)) return *refused;
    return storePlan(session, planPathUtf8, std::move(plan), StagedCheck::Always, transactionId);
}

Answer verifyPlan(const Session& session, std::string_view planPathUtf8) {
    Path planPath;
    if (auto refused = planPathRefusal(session, planPathUtf8, planPath)) return *refused;
    Plan plan;
    if (!parsePlan(*session.system, planPath, plan, ParseMode::PlanFile))
        return {VerifyFailed, refusal("plan_path", "not-a-plan",
                                      std::string(planPathUtf8) + " is not a valid plan file")};
    return verifyRelease(session, plan, loadReleaseTrust(session.installation()));
}

Answer startApply(const Session& session, std::string_view planPathUtf8, std::uint32_t timeoutMs,
                  std::optional<std::string_view> restartUtf8) {
    Path planPath, restart;
    if (auto refused = planPathRefusal(session, planPathUtf8, planPath)) return *refused;
    if (restartUtf8)
        if (auto refused = givenPathRefusal(session, "restart_path", *restartUtf8, restart))
            return *refused;
    if (auto refused = timeoutRefusal(timeoutMs)) return *refused;
    std::vector<NativeString> options{word("--root"), session.root, word("--plan"), planPath,
                                      word("--wait-pid"), ownPid(session), word("--timeout-ms"),
                                      number(timeoutMs)};
    if (restartUtf8) options.insert(options.end(), {word("--restart"), restart});
    return startHelper(session, helperWords(command::Apply, std::move(options)));
}

Startup onStartup(const Session& session) {
    Startup startup = startupAction(session);
    // Read after the helper ran, with no lock: the helper writes this record under it.
    startup.ending = unseenEnding(session.installation());
    return startup;
}

Answer confirmRelease(const Session& session, std::uint64_t sequence) {
    return runReporting(session, command::Confirm,
                        {word("--root"), session.root, word("--sequence"), number(sequence),
                         word("--pid"), ownPid(session)});
}

Answer recoverInstallation(const Session& session) {
    return runReporting(session, command::Recover, {word("--root"), session.root});
}

}  // namespace tolvarine::client
