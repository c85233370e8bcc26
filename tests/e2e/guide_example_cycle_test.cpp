// The integration guide's C and C++ examples, installed as an application is, directly in the
// root beside the helper, go through whole cycles: the update step hands over and exits, the
// helper restarts the example with no arguments, and the restarted example finds the root, the
// helper and the sequence by itself. A release that works is confirmed; one that does not is
// never confirmed, and the next starts put the old release back (RESTART) and then run it
// (NORMAL). The guide's example for a signed release writes its plan from the staged manifest.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/native.h"
#include "platform/path_text.h"
#include "record/journal.h"
#include "record/record_writer.h"
#include "support/files.h"
#include "support/release_fixture.h"
#include "support/signed_release.h"

namespace tolvarine {
namespace {

using testing::native;

// The trace line of the restart, which carries the restarted process's id.
constexpr std::string_view Launched = "apply: restart launched, newPid=";

bool traceHas(const testing::ReleaseFixture& f, std::string_view line) {
    for (const std::string& l : f.traceLines())
        if (l == line) return true;
    return false;
}

// Polls up to two minutes for the journal to reach `phase`.
bool awaitPhase(const testing::ReleaseFixture& f, std::string_view phase) {
    const std::string tail = "phase=" + std::string(phase) + "\n";
    for (int i = 0; i < 1200 && !f.journal().ends_with(tail); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return f.journal().ends_with(tail);
}

// The id of the restarted process, once the helper has traced it; 0 after two minutes.
std::uint32_t restartedPid(const testing::ReleaseFixture& f) {
    for (int i = 0; i < 1200; ++i) {
        for (const std::string& line : f.traceLines())
            if (line.starts_with(Launched))
                return static_cast<std::uint32_t>(std::stoul(line.substr(Launched.size())));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

class GuideExampleCycle : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::installHelper(f.root()));
        app = joinPath(f.root(), pathFromAscii("app" + std::string(ExecutableSuffix)));
        std::error_code ec;
        std::filesystem::copy_file(testing::siblingExecutable(GetParam()), app, ec);
        ASSERT_FALSE(ec) << ec.message();
    }

    // The download's trusted description, then the example's update step run to its end.
    void update() {
        std::string release = "41 42\n";
        for (const PlanItem& item : f.plan().items)
            release += item.name + " " + item.stagedPath + " " + item.sha256 + " " +
                       std::to_string(item.size) + "\n";
        testing::writeBytes(f / "release-42.txt", release);
        ASSERT_EQ(testing::runProgram(app, {native("update"), f / "release-42.txt"}), 0);
    }

    testing::ReleaseFixture f;
    Path app;
};

TEST_P(GuideExampleCycle, TheRestartedExampleConfirmsAReleaseThatWorks) {
    const std::string manifest = "{\"release\": 42}\n";
    f.stageManifest(manifest);
    update();
    ASSERT_TRUE(awaitPhase(f, phase::Confirmed)) << f.trace();
    // confirm journals "confirmed" before it removes the backups and traces its answer.
    const std::uint32_t restarted = restartedPid(f);
    ASSERT_NE(restarted, 0u) << f.trace();
    testing::waitForExit(restarted);
    EXPECT_EQ(testing::readBytes(f / "release.sequence"), "42");
    EXPECT_TRUE(traceHas(f, "confirm: OK, sequence committed")) << f.trace();
    EXPECT_FALSE(testing::exists(f.backupPath(0)));
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
        EXPECT_EQ(testing::readBytes(f.installedPath(i)),
                  i == 3 ? manifest : testing::ReleaseFixture::newContent(i));
}

TEST_P(GuideExampleCycle, AReleaseThatNeverConfirmsIsPutBackAndTheOldOneRuns) {
    f.stageManifest("broken: this release does not start\n");
    update();
    const std::uint32_t restarted = restartedPid(f);
    ASSERT_NE(restarted, 0u) << f.trace();
    testing::waitForExit(restarted);
    // The restarted example armed its start and stopped without confirming.
    ASSERT_TRUE(f.journal().ends_with("phase=boot_attempt_active\n")) << f.journal();
    EXPECT_FALSE(testing::exists(f / "release.sequence"));

    // The next start finds the attempt armed: the old release is put back (RESTART) ...
    EXPECT_EQ(testing::runProgram(app, {}), 0);
    EXPECT_TRUE(traceHas(
        f, "prepareBoot: phase already boot_attempt_active -> rolling back (re-entrant call?)"))
        << f.trace();
    EXPECT_TRUE(f.journal().ends_with("phase=rolled_back\n")) << f.journal();
    EXPECT_TRUE(f.holdsOldRelease());
    // ... and the start after it runs that release (NORMAL), changing nothing.
    const std::size_t lines = f.traceLines().size();
    EXPECT_EQ(testing::runProgram(app, {}), 0);
    ASSERT_EQ(f.traceLines().size(), lines + 1) << f.trace();
    EXPECT_TRUE(f.traceLines().back().ends_with(" phase=rolled_back")) << f.trace();
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_FALSE(testing::exists(f / "release.sequence"));
}

INSTANTIATE_TEST_SUITE_P(CAndCxx, GuideExampleCycle,
                         ::testing::Values("tolvarine-example-c", "tolvarine-example-cpp"),
                         [](const auto& info) {
                             return std::string(info.param).substr(18) == "c" ? "C" : "Cxx";
                         });

// The signed release's example: installed and started as the others are, given only the
// staging folder.
class GuideManifestExample : public GuideExampleCycle {
protected:
    // A store trusting key 0, release 41 installed, release 42 signed by `key` and staged; the
    // fixture's own plan file is removed, so that any plan found was written by the example.
    void stageSignedRelease(const KeyPair& key) {
        testing::writeStore(f, {testing::testKeyPair(0).publicKeyDer});
        testing::writeBytes(f / "release.sequence", "41");
        testing::stageSignedBy(f, key);
        std::filesystem::remove(std::filesystem::path(f.planPath()));
    }

    int update() { return testing::runProgram(app, {native("update"), native("staging/42")}); }
};

TEST_P(GuideManifestExample, WritesThePlanFromTheManifestAndConfirms) {
    stageSignedRelease(testing::testKeyPair(0));
    std::vector<std::string> staged;
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
        staged.push_back(testing::readBytes(f.stagedPath(i)));
    ASSERT_EQ(update(), 0);
    ASSERT_TRUE(awaitPhase(f, phase::Confirmed)) << f.trace();
    const std::uint32_t restarted = restartedPid(f);
    ASSERT_NE(restarted, 0u) << f.trace();
    testing::waitForExit(restarted);
    // The plan holds the installed sequence, the manifest's and each staged file as signed.
    const std::string plan = testing::readBytes(f.planPath());
    EXPECT_NE(plan.find("previousSequence=41\nnextSequence=42\n"), std::string::npos) << plan;
    for (const PlanItem& item : f.plan().items)
        EXPECT_NE(plan.find("item=" + item.name + "|" + item.stagedPath + "|" + item.sha256 + "|" +
                            std::to_string(item.size) + "\n"),
                  std::string::npos)
            << plan;
    EXPECT_EQ(testing::readBytes(f / "release.sequence"), "42");
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
        EXPECT_EQ(testing::readBytes(f.installedPath(i)), staged[i]) << ExpectedItemNames[i];
    const std::optional<TrustStore> store = testing::storeNow(f);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->confirmedSequence, 42u);
}

// What the helper would refuse is refused before it runs: no plan, no journal, nothing moved.
TEST_P(GuideManifestExample, ARefusedReleaseWritesNoPlanAndStartsNothing) {
    const struct {
        const char* what;
        std::size_t key;
        bool tampered;
    } cases[] = {{"signed by an untrusted key", 1, false}, {"changed after signing", 0, true}};
    for (const auto& c : cases) {
        stageSignedRelease(testing::testKeyPair(c.key));
        if (c.tampered) testing::writeBytes(f.stagedPath(1), "not the publisher's");
        const auto before = testing::treeWithoutHelperFiles(f.root());
        EXPECT_EQ(update(), 1) << c.what;
        EXPECT_EQ(testing::treeWithoutHelperFiles(f.root()), before) << c.what;
        EXPECT_FALSE(testing::exists(f.planPath())) << c.what;
        EXPECT_FALSE(testing::exists(f.installation().journalPath())) << c.what;
        EXPECT_TRUE(f.holdsOldRelease()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(C, GuideManifestExample, ::testing::Values("tolvarine-example-manifest"));

}  // namespace
}  // namespace tolvarine
