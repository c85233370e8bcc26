#pragma once
// One application's view of one installation: the helper to run and the root it serves. Every
// operation answers a client code (codes.h) or the helper's exit code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/installation.h"
#include "record/plan.h"

struct tolvarine_client;

namespace tolvarine::client {

struct Session {
    Path helper;
    Path root;
    /// The System every call goes through: the real one unless a test puts its double here.
    System* system = &realSystem();

    /// The installation at the root, over the session's System.
    Installation installation() const { return Installation(root, *system); }
};

/// The session behind a handle of the C interface, so that a test can put its System there.
Session& sessionOf(tolvarine_client& client);

/// What the application does after onStartup.
enum class StartAction { Normal, ConfirmWhenHealthy, Restart, Failed };

/// Both paths UTF-8 and absolute, the root an existing directory (validateRoot), the helper a
/// regular file (HelperFailed otherwise), checked through `system`. Touches nothing.
int openSession(std::string_view helperUtf8, std::string_view rootUtf8, Session& session,
                System& system = realSystem());

/// A UTF-8 path that must be absolute; false when it is not, or is not valid UTF-8.
bool absolutePathFromUtf8(std::string_view utf8, Path& path);

/// Builds the plan of these items, checks it with the helper's reader, draws a fresh transaction
/// id and stores the plan file; `transactionId` is set only on Done. Nothing is written unless
/// every check passed.
int writePlan(const Session& session, std::string_view planPathUtf8, std::uint64_t previous,
              std::uint64_t next, const std::vector<PlanItem>& items, std::string& transactionId);

/// What apply answers for the plan path and the staged files: Done, PathRejected (3) or
/// VerifyFailed (5).
int verifyPlan(const Session& session, std::string_view planPathUtf8);

/// Starts apply detached, waiting for this process. The timeout must be 1 to 300000 ms, the
/// paths absolute; Done once the helper runs, HelperFailed when it cannot be started.
int startApply(const Session& session, std::string_view planPathUtf8, std::uint32_t timeoutMs,
               std::optional<std::string_view> restartUtf8);

/// Runs one helper command and waits: its exit code, or HelperFailed.
int runHelper(const Session& session, const std::vector<NativeString>& words);

/// prepare-boot for this process, and recover after VerifyFailed; `code` is the last answer.
StartAction onStartup(const Session& session, int& code);

/// confirm for this process with `sequence`; the helper's answer.
int confirmRelease(const Session& session, std::uint64_t sequence);

/// recover; the helper's answer.
int recoverInstallation(const Session& session);

}  // namespace tolvarine::client
