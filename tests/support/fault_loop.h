#pragma once
// The reliability loops: one operation, run from one state of an installation, once for every
// call N with a fault at N, each run followed by a fresh recover and a check that the old release
// is still there (or, once committed, the new one).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/exit_code.h"
#include "support/fault_system.h"
#include "support/storage_system.h"
#include "support/release_fixture.h"

namespace tolvarine::testing {

/// The application's process id in the loops, its creation time, and the fixed clock.
inline constexpr std::uint32_t AppPid = 4242;
inline constexpr std::uint64_t AppCreated = 133624800051234567;
inline constexpr std::int64_t FixedNow = 1718006407;
/// The process that apply waits for: it has already exited.
inline constexpr std::uint32_t OldAppPid = 4141;
/// The application's executable under the root, '/'-separated.
inline constexpr std::string_view AppExecutable = "bin/app";

/// The application as the handshake sees it in-process: AppPid runs `image` since AppCreated, the
/// clock stands at FixedNow, OldAppPid has exited, and starting a regular file answers AppPid
/// without starting anything. The storage answers say how to read the files to verify (one at a
/// time by default). Everything else reaches the real system.
class InProcessApp : public StorageSystem {
public:
    explicit InProcessApp(Path image);
    WaitOutcome waitForProcess(std::uint32_t pid, std::uint32_t timeoutMs) override;
    ProcessQuery queryProcess(std::uint32_t pid, std::uint64_t& created, Path& image) override;
    Result<std::uint32_t> startProcess(const Path& executable,
                                       const Path& workingDirectory) override;
    std::int64_t currentTime() override;

private:
    Path image_;
};

/// An answer that says the work is done, and the journal phase it says is recorded.
struct Promise {
    ExitCode answer{};
    std::string_view phase;
};

/// One operation and the state it starts from.
struct FaultScenario {
    std::string name;
    /// Brings a fresh installation (old release installed, new staged, plan written, the
    /// application's executable in place) to the state, the fixture's System an InProcessApp.
    std::function<void(ReleaseFixture&)> prepare;
    /// The operation under test, run on f.installation(): over the fixture's System, which the
    /// loop makes its FaultSystem.
    std::function<ExitCode(ReleaseFixture&)> run;
    /// The journal's phase once prepared; empty for no journal.
    std::string startPhase;
    /// Whether a failure before the first move must leave the installation as it found it.
    bool movesFiles = false;
    /// The answers that say the work is done. Each must hold on the disk even when the power
    /// goes right after it: the journal at its phase and flushed, the release it names in place,
    /// and no backup left once the transaction is finished.
    std::vector<Promise> promises;
    /// How the files it verifies are read: the loops run each path.
    Reading reading = Reading::OneAtATime;
    /// What else must hold after the fresh recover: empty when it does, else the problem.
    std::function<std::string(const ReleaseFixture&)> alsoHolds = {};
};

/// The scenarios, then each again (named "<name>_at_once") with its files hashed at once.
std::vector<FaultScenario> withBothReadings(std::vector<FaultScenario> scenarios);

/// What one loop enumerated.
struct LoopFigures {
    /// Calls of the undisturbed run.
    std::uint64_t calls = 0;
    /// Faulted runs (each followed by its checks), the power losses after the answer included.
    std::uint64_t runs = 0;
    /// Of those, runs whose power loss kept a part of the pending changes.
    std::uint64_t subsetRuns = 0;
    /// Runs with a second crash inside the recover that follows the first.
    std::uint64_t depthTwoRuns = 0;
    /// Runs, at either depth, that broke an invariant.
    std::uint64_t failedRuns = 0;
    /// Every broken invariant, one line each: mode, N, the faulted call and what was lost.
    std::vector<std::string> findings;
};

/// True when TOLVARINE_FULL_FAULTS=1: every call is faulted, at both depths.
bool fullEnumeration();

/// The seed of the power-loss subsets: TOLVARINE_FAULT_SEED, 1 when unset.
std::uint64_t faultSeed();

/// One of `count` parts of a loop's points: the points at positions index, index + count, ... of
/// the loop's order (from 0). Together the parts numbered 0 to count - 1 hold every point once, so
/// that a long loop can run as `count` processes side by side.
struct PointRange {
    std::uint64_t index = 0;
    std::uint64_t count = 1;
    /// Whether the point at `position` is in this part.
    bool holds(std::uint64_t position) const { return position % count == index; }
};

/// "k/n" (decimal, k < n) as the part k of n; nothing for any other text.
std::optional<PointRange> parsePointRange(std::string_view text);

/// The part of each loop this process runs: TOLVARINE_FAULT_POINTS=k/n, every point when unset;
/// nothing when the variable holds no part (a loop then fails rather than run another part).
std::optional<PointRange> pointRange();

/// The subsets of `pending` changes that a power loss keeps, beyond none: by default each one
/// lost alone and two random ones; full, every subset of up to ten, else 64 random ones. The
/// random ones follow from `seed`.
std::vector<std::vector<bool>> keptSubsets(std::size_t pending, std::uint64_t seed);

/// Faults the scenario's calls N = 1, 2, ... in `mode`, checking each run, and confirms that no
/// run reaches the call after the last. By default Crash and PowerLoss fault call 1 and every call
/// that changes the disk (a crash anywhere between two such calls leaves the same disk behind)
/// and Fail faults every call; depth two then crashes the recover that follows a crash at the
/// run's last journal write and at its middle move or copy, at each of that recover's calls that
/// change the disk. Full: every call at both depths, and depth two after Fail too (the second
/// fault a crash). PowerLoss also cuts the power right after the undisturbed answer, and each
/// power loss with pending changes is run again for each of keptSubsets. A Fail run that gives
/// one of the scenario's promises has the power cut right after it, every pending change lost,
/// and the promise checked. Keeps the text of the first few findings. With a part of the points,
/// only the runs at its positions (each faulted point with its subsets, the run past the end, the
/// power loss after the answer, each depth-two run, in that order) are made.
LoopFigures runFaultLoop(const FaultScenario& scenario, FaultMode mode,
                         const PointRange& range = {});

/// Runs the scenario once undisturbed; the figures carry its call count and any finding (a
/// start state other than startPhase, an answer other than `expected`).
LoopFigures runClean(const FaultScenario& scenario, ExitCode expected);

/// Runs the loop on pointRange()'s part of its points, prints its figures and adds a test failure
/// for each finding.
void checkFaultLoop(const FaultScenario& scenario, FaultMode mode);

/// Runs the scenario once undisturbed and adds a test failure for each finding.
void checkCleanRun(const FaultScenario& scenario, ExitCode expected);

/// One loop of a parameterised test: an index into a list of scenarios, and the mode.
using LoopParam = std::tuple<std::size_t, FaultMode>;

/// Every one of `count` scenarios in each of the three modes.
inline auto everyLoop(std::size_t count) {
    return ::testing::Combine(::testing::Range<std::size_t>(0, count),
                              ::testing::Values(FaultMode::Fail, FaultMode::Crash,
                                                FaultMode::PowerLoss));
}

/// A loop's test name: its scenario's name and its mode.
std::string loopName(const FaultScenario& scenario, const LoopParam& loop);

/// Crashes `operation` right after the journal first holds `phaseWord`.
ExitCode runUntilJournaled(ReleaseFixture& f, std::string_view phaseWord,
                           const std::function<ExitCode()>& operation);

/// What is wrong after a crash and one fresh recover that answered `recovered`: empty when the
/// installation holds exactly the old release, or exactly the new one where the journal says
/// "confirmed", with a journal that parses and says the transaction is finished, and no backup
/// left.
std::string exactProblem(const ReleaseFixture& f, ExitCode recovered);

/// apply of the fixture's plan, waiting for OldAppPid, with or without the restart executable.
ExitCode applyRelease(ReleaseFixture& f, bool withRestart);

}  // namespace tolvarine::testing
