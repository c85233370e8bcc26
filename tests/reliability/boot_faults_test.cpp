// The boot handshake under a fault at every one of its calls: arming, the re-entrant rollback and
// the commit. InProcessApp plays the booting process and holds the clock.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "boot/confirm.h"
#include "boot/prepare_boot.h"
#include "support/fault_loop.h"

namespace tolvarine::testing {
namespace {

// Both results are dropped, so a setup that fails is not reported here; the cases built on it name
// "boot_attempt_active" as the phase they start from.
void installAndArm(ReleaseFixture& f) {
    applyRelease(f, false);
    (void)prepareBoot(f.installation(), AppPid);
}

struct BootCase {
    FaultScenario scenario;
    // The exit code of a run without faults; in each case below it equals the code in the
    // scenario's promise, so change the two together.
    ExitCode undisturbed;
};

// The first two cases make the same prepareBoot call and differ only in the phase they start from:
// on awaiting_boot_ok it arms the attempt, on an attempt already active it rolls back.
std::vector<BootCase> oneReadingCases() {
    return {
        {{"prepare_boot_on_awaiting_boot_ok", [](ReleaseFixture& f) { applyRelease(f, false); },
          [](ReleaseFixture& f) { return prepareBoot(f.installation(), AppPid).code; },
          "awaiting_boot_ok", false, {{ExitCode::BootAttemptArmed, phase::BootAttemptActive}}},
         ExitCode::BootAttemptArmed},
        {{"prepare_boot_on_boot_attempt_active", installAndArm,
          [](ReleaseFixture& f) { return prepareBoot(f.installation(), AppPid).code; },
          "boot_attempt_active", false, {{ExitCode::ReentrantBootRolledBack, phase::RolledBack}}},
         ExitCode::ReentrantBootRolledBack},
        {{"confirm", installAndArm,
          [](ReleaseFixture& f) { return confirm(f.installation(), 42, AppPid).code; },
          "boot_attempt_active", false, {{ExitCode::Ok, phase::Confirmed}}},
         ExitCode::Ok},
    };
}

// Arming and confirm verify the installed files: each case also with them hashed at once.
std::vector<BootCase> bootCases() {
    const std::vector<BootCase> once = oneReadingCases();
    std::vector<FaultScenario> scenarios;
    for (const BootCase& c : once) scenarios.push_back(c.scenario);
    scenarios = withBothReadings(std::move(scenarios));
    std::vector<BootCase> cases;
    // The modulo needs withBothReadings to repeat the whole list in its order: with three cases,
    // scenario 4 takes the code of case 1, ReentrantBootRolledBack. Variants placed side by side
    // would get the wrong codes.
    for (std::size_t i = 0; i < scenarios.size(); ++i)
        cases.push_back({scenarios[i], once[i % once.size()].undisturbed});
    return cases;
}

TEST(BootFaultsTest, UndisturbedRunsGiveTheirOwnAnswers) {
    for (const BootCase& c : bootCases()) {
        checkCleanRun(c.scenario, c.undisturbed);
    }
}

class BootFaults : public ::testing::TestWithParam<LoopParam> {};

TEST_P(BootFaults, OldReleaseSurvivesUnlessCommitted) {
    // The parameter holds an index, not the case, and the list is built anew here and for the
    // test's name, so bootCases must give the same order on every call.
    checkFaultLoop(bootCases()[std::get<0>(GetParam())].scenario, std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    EveryCall, BootFaults,
    everyLoop(bootCases().size()), [](const auto& info) {
        return loopName(bootCases()[std::get<0>(info.param)].scenario, info.param);
    });

}  // namespace
}  // namespace tolvarine::testing
