// apply under a fault at every one of its calls, with and without the restart executable.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/fault_loop.h"

namespace tolvarine::testing {
namespace {

// The restart starts nothing in-process (InProcessApp answers a started AppPid once the
// executable passed its checks), so the loop stays fast and the start call can still be faulted.
// Each runs with the staged files hashed one at a time and at once.
std::vector<FaultScenario> applyScenarios() {
    const std::vector<Promise> installed{{ExitCode::Ok, phase::AwaitingBootOk}};
    return withBothReadings({
        {"apply", [](ReleaseFixture&) {}, [](ReleaseFixture& f) { return applyRelease(f, false); },
         "", true, installed},
        {"apply_with_restart", [](ReleaseFixture&) {},
         [](ReleaseFixture& f) { return applyRelease(f, true); }, "", true, installed},
    });
}

TEST(ApplyFaultsTest, UndisturbedRunsInstallTheRelease) {
    for (const FaultScenario& s : applyScenarios()) {
        checkCleanRun(s, ExitCode::Ok);
    }
}

class ApplyFaults : public ::testing::TestWithParam<LoopParam> {};

TEST_P(ApplyFaults, OldReleaseSurvivesEveryCall) {
    checkFaultLoop(applyScenarios()[std::get<0>(GetParam())], std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    EveryCall, ApplyFaults,
    everyLoop(applyScenarios().size()), [](const auto& info) {
        return loopName(applyScenarios()[std::get<0>(info.param)], info.param);
    });

}  // namespace
}  // namespace tolvarine::testing
