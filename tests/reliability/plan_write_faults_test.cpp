// The application's plan write under a fault at every one of its calls: whatever happens, the
// plan path holds a whole plan, the old one or the new one, never a part of either; and Done
// means the new plan is there even when the power goes right after.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/codes.h"
#include "client/plan_file.h"
#include "record/atomic_file.h"
#include "support/fault_loop.h"

namespace tolvarine::testing {
namespace {

constexpr std::string_view NoFile = "<no file>";

struct PlanWrite {
    ReleaseFixture f;
    Path path = f / "next.plan";
    std::string oldText, newText;

    PlanWrite() {
        Plan next = f.plan();
        EXPECT_TRUE(client::planFileText(next, oldText));
        next.transactionId = "0123456789abcdef0123456789abcdef";
        EXPECT_TRUE(client::planFileText(next, newText));
    }
    /// The plan path as a run starts: the old plan, or nothing.
    void reset(bool withOld) {
        (void)realSystem().deleteFile(temporaryPathFor(path));
        (void)realSystem().deleteFile(path);
        if (withOld) writeBytes(path, oldText);
    }
    std::string held() const { return exists(path) ? readBytes(path) : std::string(NoFile); }
    int store(System& system) {
        return client::storePlanFile(f.installation(system), path, newText);
    }
};

struct Setup {
    FaultMode mode;
    std::uint64_t n;
    std::vector<bool> kept;
};

// One faulted write; what the plan path holds afterwards, or a problem.
std::string runOnce(PlanWrite& w, bool withOld, const Setup& setup, std::size_t& pending) {
    w.reset(withOld);
    FaultSystem faults;
    faults.arm(setup.mode, setup.n);
    faults.keepAtPowerLoss(setup.kept);
    const int code = w.store(faults);
    // Done promises the new plan; the power going right after must not take it back.
    const bool done = code == client::Done && (setup.n == 0 || setup.mode == FaultMode::Fail);
    if (done) faults.cutPower();
    pending = faults.pendingAtPowerLoss();
    const std::string held = w.held();
    const std::string before = withOld ? w.oldText : std::string(NoFile);
    if (held == w.newText || (!done && held == before)) return {};
    const std::string what = held == before ? "the old plan" : held == NoFile ? "no plan"
                                                                              : "a partial plan";
    return std::string(faultModeName(setup.mode)) + " at call " + std::to_string(setup.n) +
           (done ? ", answered Done" : "") + ": the plan path holds " + what;
}

class PlanWriteFaults : public ::testing::TestWithParam<std::tuple<FaultMode, bool>> {};

TEST_P(PlanWriteFaults, ThePlanPathHoldsAWholePlan) {
    const auto [mode, withOld] = GetParam();
    PlanWrite w;
    w.reset(withOld);
    FaultSystem counting;
    ASSERT_EQ(w.store(counting), client::Done);
    const std::optional<PointRange> range = pointRange();
    ASSERT_TRUE(range) << "TOLVARINE_FAULT_POINTS is not k/n with k < n";
    std::vector<std::string> problems;
    // Call 0 faults nothing: the power goes right after the answer.
    const std::uint64_t first = mode == FaultMode::PowerLoss ? 0 : 1;
    for (std::uint64_t n = first; n <= counting.calls(); ++n) {
        if (!range->holds(n - first)) continue;
        std::size_t pending = 0;
        if (std::string p = runOnce(w, withOld, {mode, n, {}}, pending); !p.empty())
            problems.push_back(p);
        if (mode != FaultMode::PowerLoss) continue;
        for (const std::vector<bool>& kept : keptSubsets(pending, faultSeed() ^ n))
            if (std::string p = runOnce(w, withOld, {mode, n, kept}, pending); !p.empty())
                problems.push_back(p + " (some pending changes kept)");
    }
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, PlanWriteFaults,
                         ::testing::Combine(::testing::Values(FaultMode::Fail, FaultMode::Crash,
                                                              FaultMode::PowerLoss),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(faultModeName(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "_OverAnOldPlan" : "_NoOldPlan");
                         });

}  // namespace
}  // namespace tolvarine::testing
