#pragma once
// One application's view of one installation: the helper to run and the root it serves. Every
// operation answers a client code (codes.h) or the helper's exit code with the reason for a
// refusal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/failed_update.h"
#include "client/refusal.h"
#include "core/installation.h"
#include "record/plan.h"
#include "record/result_record.h"

struct tolvarine_client;

namespace tolvarine::client {

struct Session {
    Path helper;
    Path root;
    /// The System every call goes through, given to openSession.
    System* system = nullptr;

    /// The installation at the root, over the session's System.
    Installation installation() const { return Installation(root, *system); }
};

/// The session behind a handle of the C interface, so that a test can put its System there.
Session& sessionOf(tolvarine_client& client);

/// tolvarine_client_open over `system`: the C function is this over the real System.
int openClient(const char* helper_path, const char* root, tolvarine_client** out, System& system);

/// What the application does after onStartup.
enum class StartAction { Normal, ConfirmWhenHealthy, Restart, Failed, HandOver, DoNotLoad };

/// onStartup's answer: what to do, the code that decided and why, and the last update's ending
/// while the application has not acknowledged it (unseenEnding).
struct Startup {
    StartAction action = StartAction::Failed;
    Answer answer;
    std::optional<UpdateEnding> ending;
};

/// How long a start keeps trying a rollback that a held file blocked: the pauses between runs.
inline constexpr std::uint32_t RollbackRetryPausesMs[] = {250, 500, 1000};

/// Both paths UTF-8 and absolute, the root an existing directory (validateRoot), the helper a
/// regular file (HelperFailed otherwise), checked through `system`. Touches nothing.
int openSession(std::string_view helperUtf8, std::string_view rootUtf8, Session& session,
                System& system);

/// Builds, checks with the helper's reader and stores the plan of these items under a fresh
/// transaction id, which `transactionId` gets on Done only; a refused plan writes nothing. Where
/// releases are signature-checked (a trust store, or keys built in), the staged release must
/// first pass verifyPlan's checks: VerifyFailed with its refusal otherwise.
Answer writePlan(const Session& session, std::string_view planPathUtf8, std::uint64_t previous,
                 std::uint64_t next, const std::vector<PlanItem>& items,
                 std::string& transactionId);

/// writePlan of the release staged in `stagingUtf8` (relative to the root, '/'-separated): each
/// item at "<staging>/<name>", the three content files' digests and sizes from the staged
/// "release.manifest.json", the two signed files' as found, previousSequence the installed
/// "release.sequence" (0 without one), nextSequence the manifest's. The staged release is always
/// verified as verifyPlan verifies it. ArgumentRefused for an unsafe staging path, VerifyFailed
/// for a signed file missing or unreadable, or a manifest the helper's reader refuses.
Answer writePlanFromManifest(const Session& session, std::string_view planPathUtf8,
                             std::string_view stagingUtf8, std::string& transactionId);

/// What apply answers for the plan path and the staged files: Done, PathRejected (3) or
/// VerifyFailed (5), the refusal naming the first item at fault and why; then, where releases are
/// signature-checked, the signed release's refusal (signedReleaseRefusal, trustRefusal).
Answer verifyPlan(const Session& session, std::string_view planPathUtf8);

/// Starts apply detached, waiting for this process, once apply's first checks pass: PathRejected
/// for a plan or restart path it refuses, WaitFailed for a timeout outside 1 to 300000 ms; Done
/// once the helper runs, HelperFailed when it cannot start. A refusal starts and writes nothing.
Answer startApply(const Session& session, std::string_view planPathUtf8, std::uint32_t timeoutMs,
                  std::optional<std::string_view> restartUtf8);

/// prepare-boot for this process: BootAttemptInProgress (13) answers HandOver. After VerifyFailed,
/// recover, answering Restart with the code still 5 when that put the old release back. An
/// IoFailed that leaves a rollback unfinished (its record's step a restore step, or the journal
/// at "rolling_back") is run again after each of RollbackRetryPausesMs, then answers DoNotLoad.
/// The code is otherwise the last answer. After 5
/// and after Failed the refusal accounts for the answer: subject the command, reason the step of
/// its result record (prepare-boot's, read before recover replaces it), "no-result" or
/// "not-run"; the message adds the item, the path, the system's error, and this process's
/// executable where it matters.
Startup onStartup(const Session& session);

/// confirm for this process with `sequence`; the helper's answer, accounted for in the refusal as
/// by onStartup unless it is Ok.
Answer confirmRelease(const Session& session, std::uint64_t sequence);

/// recover; the helper's answer, accounted for in the refusal as by onStartup unless it is Ok.
Answer recoverInstallation(const Session& session);

}  // namespace tolvarine::client
