// The whole update cycle with real processes: the helper applies a release and restarts the
// example application, which finds its installation by itself, arms its boot and confirms it, or,
// for a release that does not work, stops without confirming so that the next start rolls the
// release back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/exit_code.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "record/journal.h"
#include "record/last_update.h"
#include "record/plan.h"
#include "record/record_writer.h"
#include "record/result_record.h"
#include "support/files.h"
#include "support/release_fixture.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

using testing::native;
using testing::ReleaseFixture;

// The id of a process that has ended: what the application hands apply as --wait-pid just
// before it exits.
std::uint32_t endedProcess() {
    testing::TempDir dir;
    const Result<std::uint32_t> started =
        realSystem().startProcess(testing::siblingExecutable("tolvarine-example-app"), dir.path());
    EXPECT_TRUE(started.ok());
    testing::waitForExit(*started);
    return *started;
}

bool startsWith(const std::string& text, std::string_view head) {
    return text.compare(0, head.size(), head) == 0;
}

bool endsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A release staged under the root, with the example application installed as the restart
// executable in a directory whose name is not ASCII ("Café").
class BootCycle : public ::testing::Test {
protected:
    void SetUp() override {
        const Path sample = testing::siblingExecutable("tolvarine-example-app");
        exampleName = std::filesystem::path(sample).filename().native();
        Path directory;
        ASSERT_TRUE(pathFromUtf8("Caf\xC3\xA9", directory));
        directory = joinPath(f.root(), directory);
        testing::makeDirectories(directory);
        restart = joinPath(directory, exampleName);
        std::error_code ec;
        std::filesystem::copy_file(sample, restart, ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(testing::installHelper(f.root()));
    }

    // Applies the release; the restarted example application finds the root and the helper.
    void applyWithRestart() {
        const std::uint32_t waitPid = endedProcess();
        ASSERT_EQ(testing::runHelper({native("apply"), native("--root"), f.root(),
                                      native("--plan"), f.planPath(), native("--wait-pid"),
                                      native(std::to_string(waitPid)), native("--timeout-ms"),
                                      native("10000"), native("--restart"), restart}),
                  static_cast<int>(ExitCode::Ok));
    }

    // Runs a command of the helper on this root, with these options after --root.
    int helper(std::string_view command, std::vector<std::string> options) const {
        std::vector<NativeString> words{native(command), native("--root"), f.root()};
        for (const std::string& option : options) words.push_back(native(option));
        return testing::runHelper(words);
    }

    // Installs the release without a restart: the test starts the copies of the application.
    void install() const {
        ASSERT_EQ(helper("apply", {"--plan", nativeToUtf8(f.planPath()), "--wait-pid",
                                   std::to_string(endedProcess()), "--timeout-ms", "10000"}),
                  0);
    }

    // What the example application reported, once it has; empty after two minutes.
    std::string exampleResult() const {
        const Path file = f / "example-app-result.txt";
        for (int i = 0; i < 1200 && !testing::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return testing::readBytes(file);
    }

    // The trace lines of the restart and of the arming, from the launch on; checks that the
    // process that armed is the one apply launched, and that its image (under the non-ASCII
    // directory) came back as UTF-8 and lay under the root.
    void expectLaunchedAndArmed(const std::vector<std::string>& lines, std::size_t at) const {
        ASSERT_GE(lines.size(), at + 3);
        const std::string launched = "apply: restart launched, newPid=";
        ASSERT_TRUE(startsWith(lines[at], launched)) << lines[at];
        const std::string pid = lines[at].substr(launched.size());
        EXPECT_EQ(lines[at + 1], "prepareBoot: pid=" + pid + " phase=awaiting_boot_ok");
        const std::string& armed = lines[at + 2];
        EXPECT_TRUE(startsWith(armed, "prepareBoot awaiting_boot_ok: identOk=1 image=")) << armed;
        const std::string tail = " underOk=1 validCurrentOk=1";
        ASSERT_TRUE(endsWith(armed, tail)) << armed;
        const std::string image = armed.substr(0, armed.size() - tail.size());
        EXPECT_TRUE(endsWith(image, "Caf\xC3\xA9/" + nativeToUtf8(exampleName)) ||
                    endsWith(image, "Caf\xC3\xA9\\" + nativeToUtf8(exampleName)))
            << image;
    }

    ReleaseFixture f;
    Path exampleName;
    Path restart;
};

TEST_F(BootCycle, TheRestartedApplicationArmsAndConfirms) {
    applyWithRestart();
    ASSERT_EQ(exampleResult(), "11 0\n");

    EXPECT_EQ(testing::readBytes(f / "release.sequence"), "42");
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::Confirmed));
    EXPECT_TRUE(f.holdsNewRelease());
    EXPECT_FALSE(testing::exists(f.installation().backupDirectory(f.plan().transactionId)));

    const std::vector<std::string> lines = f.traceLines();
    ASSERT_EQ(lines.size(), 9u) << f.trace();
    EXPECT_EQ(lines[0], "recover: no journal, Ok");
    EXPECT_EQ(lines[1], "apply: journaled prepared, tx=" + f.plan().transactionId);
    EXPECT_EQ(lines[2], "apply: current moved to previous");
    EXPECT_EQ(lines[3], "apply: awaiting_boot_ok journaled, launching restart");
    expectLaunchedAndArmed(lines, 4);
    EXPECT_EQ(lines[7],
              "confirm: phase=boot_attempt_active phaseOk=1 seqOk=1 deadlineOk=1 pidOk=1 idOk=1 "
              "createdOk=1 imageOk=1 validCurrentOk=1");
    EXPECT_EQ(lines[8], "confirm: OK, sequence committed");

    // Committed for good: later starts and recoveries leave it alone.
    const std::string self = std::to_string(realSystem().currentProcessId());
    EXPECT_EQ(testing::runHelper({native("prepare-boot"), native("--root"), f.root(),
                                  native("--pid"), native(self)}),
              static_cast<int>(ExitCode::Ok));
    EXPECT_EQ(testing::runHelper({native("recover"), native("--root"), f.root()}),
              static_cast<int>(ExitCode::Ok));
    EXPECT_TRUE(f.holdsNewRelease());
}

TEST_F(BootCycle, AStartThatNeverConfirmsIsRolledBackByTheNext) {
    const std::string broken = "broken: this release does not start\n";
    f.stageManifest(broken);
    applyWithRestart();
    ASSERT_EQ(exampleResult(), "11\n");
    EXPECT_EQ(testing::readBytes(f.installedPath(3)), broken);
    const std::vector<std::string> armed = f.traceLines();
    ASSERT_EQ(armed.size(), 7u) << f.trace();
    expectLaunchedAndArmed(armed, 4);
    // Until it has ended, its trial is its own.
    const std::string launched = "apply: restart launched, newPid=";
    testing::waitForExit(static_cast<std::uint32_t>(std::stoul(armed[4].substr(launched.size()))));

    // The next start, whichever process it is, finds the attempt still armed.
    const std::string self = std::to_string(realSystem().currentProcessId());
    EXPECT_EQ(testing::runHelper({native("prepare-boot"), native("--root"), f.root(),
                                  native("--pid"), native(self)}),
              static_cast<int>(ExitCode::ReentrantBootRolledBack));
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
    EXPECT_FALSE(testing::exists(f / "release.sequence"));

    const std::vector<std::string> lines = f.traceLines();
    ASSERT_EQ(lines.size(), armed.size() + 8) << f.trace();
    EXPECT_EQ(lines[7], "prepareBoot: pid=" + self + " phase=boot_attempt_active");
    EXPECT_EQ(lines[8],
              "prepareBoot: phase already boot_attempt_active -> rolling back (re-entrant call?)");
    EXPECT_EQ(lines[9], "restore called reason=prepareBoot-reentrant");
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
        EXPECT_TRUE(startsWith(lines[10 + i], std::string(ExpectedItemNames[i]) +
                                                  " prevExists=1 copyErr="))
            << lines[10 + i];
}

// A second copy of the application (a double-click, a start at login) while the first is in its
// trial: the trial is left to the first copy, which then confirms.
TEST_F(BootCycle, ASecondStartDuringTheTrialLeavesItToTheFirstCopy) {
    install();
    testing::ChildProcess first(restart, {native("sleep"), native("60000")});
    ASSERT_NE(first.pid(), 0u);
    const std::string firstPid = std::to_string(first.pid());
    ASSERT_EQ(helper("prepare-boot", {"--pid", firstPid}), 11);
    const std::string armed = f.journal();
    const std::string self = std::to_string(realSystem().currentProcessId());
    EXPECT_EQ(helper("prepare-boot", {"--pid", self}), 13);
    EXPECT_EQ(f.journal(), armed);
    EXPECT_TRUE(f.holdsNewRelease());
    EXPECT_EQ(f.traceLines().back(), "prepareBoot: boot attempt of pid=" + firstPid +
                                         " still running -> left to it, BootAttemptInProgress");
    EXPECT_EQ(helper("confirm", {"--sequence", "42", "--pid", firstPid}), 0);
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::Confirmed));
    EXPECT_TRUE(f.holdsNewRelease());
}

// A first copy that ended without confirming has failed its trial, even while the system still
// knows it (a zombie on Linux; on Windows, a process whose handle is still open).
TEST_F(BootCycle, AFirstCopyThatEndedWithoutConfirmingIsRolledBackByTheNextStart) {
    install();
    testing::ChildProcess first(restart, {native("sleep"), native("1500")});
    ASSERT_NE(first.pid(), 0u);
    ASSERT_EQ(helper("prepare-boot", {"--pid", std::to_string(first.pid())}), 11);
    std::uint64_t created = 0;
    Path image;
    // On its way out a process may answer for a moment that its image cannot be read (Linux
    // lets go of it before the process is a zombie): that counts as not running as well.
    ProcessQuery answer = ProcessQuery::Ok;
    for (int i = 0; i < 1000 && answer != ProcessQuery::Exited; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answer = realSystem().queryProcess(first.pid(), created, image);
    }
    ASSERT_EQ(answer, ProcessQuery::Exited);
    const std::string self = std::to_string(realSystem().currentProcessId());
    EXPECT_EQ(helper("prepare-boot", {"--pid", self}), 7);
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
    EXPECT_EQ(first.wait(), 0);
}

// The reason of a failed update outlives the commands after it, which replace the result record.
TEST_F(BootCycle, AFailedUpdateStaysInTheLastUpdateRecordThroughLaterCommands) {
    f.plan().items[1].sha256 = std::string(64, 'a');
    f.writePlan();
    ASSERT_EQ(helper("apply", {"--plan", nativeToUtf8(f.planPath()), "--wait-pid",
                               std::to_string(endedProcess()), "--timeout-ms", "10000"}),
              5);
    const LastUpdateReading failed = readLastUpdate(f.installation());
    ASSERT_EQ(failed.kind, ResultReading::Kind::Read);
    EXPECT_EQ(failed.update.record.step, "item-digest");
    EXPECT_EQ(failed.update.record.item, std::string(ExpectedItemNames[1]));
    f.writeJournal(phase::StagedMovedToCurrent);
    const std::string self = std::to_string(realSystem().currentProcessId());
    EXPECT_EQ(helper("prepare-boot", {"--pid", self}), 0);
    EXPECT_EQ(helper("recover", {}), 0);
    EXPECT_EQ(helper("confirm", {"--sequence", "42", "--pid", self}), 8);
    EXPECT_EQ(readResultRecord(f.installation()).record.command, "prepare-boot");
    const LastUpdateReading kept = readLastUpdate(f.installation());
    ASSERT_EQ(kept.kind, ResultReading::Kind::Read);
    EXPECT_EQ(kept.update, failed.update);
}

}  // namespace
}  // namespace tolvarine
