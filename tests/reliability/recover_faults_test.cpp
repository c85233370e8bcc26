// recover under a fault at every one of its calls, from each phase a transaction can be left in.
// Each state is reached by real runs: apply (and prepare-boot) to their end, or stopped by a crash
// right after the journal first holds the phase.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "boot/prepare_boot.h"
#include "support/fault_loop.h"
#include "transaction/recover.h"

namespace tolvarine::testing {
namespace {

// From every unfinished phase, Ok says the transaction is rolled back.
const std::vector<Promise> RolledBackOk{{ExitCode::Ok, phase::RolledBack}};

FaultScenario stoppedApply(const std::string& phaseWord) {
    return {"recover_on_" + phaseWord,
            [phaseWord](ReleaseFixture& f) {
                runUntilJournaled(f, phaseWord, [&f] { return applyRelease(f, false); });
            },
            [](ReleaseFixture& f) { return recover(f.installation()).code; }, phaseWord, false,
            RolledBackOk};
}

std::vector<FaultScenario> recoverScenarios() {
    const auto recoverRun = [](ReleaseFixture& f) { return recover(f.installation()).code; };
    return {
        stoppedApply("prepared"),
        stoppedApply("current_moved_to_previous"),
        stoppedApply("staged_moved_to_current"),
        {"recover_on_awaiting_boot_ok", [](ReleaseFixture& f) { applyRelease(f, false); },
         recoverRun, "awaiting_boot_ok", false, RolledBackOk},
        {"recover_on_boot_attempt_active",
         [](ReleaseFixture& f) {
             applyRelease(f, false);
             (void)prepareBoot(f.installation(), AppPid);
         },
         recoverRun, "boot_attempt_active", false, RolledBackOk},
        {"recover_on_rolling_back",
         [](ReleaseFixture& f) {
             applyRelease(f, false);
             runUntilJournaled(f, "rolling_back", [&f] { return recover(f.installation()).code; });
         },
         recoverRun, "rolling_back", false, RolledBackOk},
    };
}

TEST(RecoverFaultsTest, UndisturbedRunsRollBack) {
    for (const FaultScenario& s : recoverScenarios()) {
        checkCleanRun(s, ExitCode::Ok);
    }
}

class RecoverFaults : public ::testing::TestWithParam<LoopParam> {};

TEST_P(RecoverFaults, OldReleaseSurvivesEveryCall) {
    checkFaultLoop(recoverScenarios()[std::get<0>(GetParam())], std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    EveryCall, RecoverFaults,
    everyLoop(recoverScenarios().size()), [](const auto& info) {
        return loopName(recoverScenarios()[std::get<0>(info.param)], info.param);
    });

}  // namespace
}  // namespace tolvarine::testing
