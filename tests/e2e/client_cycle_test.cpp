// The whole update cycle through the client library, as an application runs it: the example
// application writes and verifies the plan, starts apply detached and exits; the helper waits for
// it, installs, and restarts it with no arguments; the restarted example finds its installation,
// arms and confirms, or, for a release that does not work, never confirms, and the next start
// through the library rolls the release back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/path_text.h"
#include "record/journal.h"
#include "record/plan.h"
#include "record/record_reader.h"
#include "record/record_writer.h"
#include "record/sequence_file.h"
#include "support/files.h"
#include "support/release_fixture.h"
#include "support/signed_release.h"
#include "tolvarine/client.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

using testing::native;

// Polls up to two minutes for a file the example writes once it is done.
std::string awaitFile(const Path& file) {
    for (int i = 0; i < 1200 && !testing::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return testing::readBytes(file);
}

class ClientCycle : public ::testing::Test {
protected:
    void SetUp() override {
        const Path app = testing::siblingExecutable("tolvarine-example-app");
        Path directory;
        ASSERT_TRUE(pathFromUtf8("Caf\xC3\xA9", directory));
        directory = joinPath(f.root(), directory);
        testing::makeDirectories(directory);
        restart = joinPath(directory, std::filesystem::path(app).filename().native());
        std::error_code ec;
        std::filesystem::copy_file(app, restart, ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(testing::installHelper(f.root()));
        // What the application got with its download: the trusted digests and sizes.
        f.writeExampleRelease();
    }

    // The example's update step, run to its end; then the restarted example's report.
    std::string updateAndRestart() {
        const int updated = testing::runProgram(
            testing::siblingExecutable("tolvarine-example-app"),
            {native("update"), testing::siblingExecutable("tolvarine-helper"), f.root(),
             f / "release-42.txt", restart});
        EXPECT_EQ(updated, 0) << testing::readBytes(f / "example-app-update.txt");
        const std::string update = testing::readBytes(f / "example-app-update.txt");
        EXPECT_EQ(update.substr(0, 6), "0 0 0 ") << update;
        transactionId = update.size() > 6 ? update.substr(6, update.size() - 7) : "";
        return awaitFile(f / "example-app-result.txt");
    }

    static std::string helperUtf8() {
        return nativeToUtf8(testing::siblingExecutable("tolvarine-helper"));
    }

    // The application's client for the root; null (and a failure) when it cannot be opened.
    tolvarine_client* openClient() const {
        tolvarine_client* client = nullptr;
        EXPECT_EQ(tolvarine_client_open(helperUtf8().c_str(), nativeToUtf8(f.root()).c_str(),
                                        &client),
                  TOLVARINE_OK);
        return client;
    }

    Plan journaledPlan() const {
        Plan plan = f.plan();
        plan.transactionId = transactionId;
        return plan;
    }

    testing::ReleaseFixture f;
    Path restart;
    std::string transactionId;
};

TEST_F(ClientCycle, UpdateRestartAndConfirm) {
    ASSERT_EQ(updateAndRestart(), "11 0\n");
    EXPECT_EQ(transactionId.size(), 32u);
    EXPECT_NE(transactionId, testing::DefaultTransactionId);
    EXPECT_EQ(testing::readBytes(f / "release.sequence"), "42");
    EXPECT_EQ(f.journal(), testing::journalText(journaledPlan(), phase::Confirmed));
    EXPECT_TRUE(f.holdsNewRelease());
    EXPECT_FALSE(testing::exists(f.installation().backupDirectory(journaledPlan().transactionId)));
    EXPECT_EQ(testing::readBytes(f / "update.plan"),
              testing::planFileText(journaledPlan()));
    tolvarine_client* client = openClient();
    ASSERT_NE(client, nullptr);
    tolvarine_state state;
    EXPECT_EQ(tolvarine_read_state(client, &state), TOLVARINE_OK);
    EXPECT_STREQ(state.phase, "confirmed");
    EXPECT_EQ(state.next_sequence, 42u);
    tolvarine_client_close(client);
}

TEST_F(ClientCycle, AReleaseThatNeverConfirmsIsUndoneAtTheNextStart) {
    f.stageManifest("broken: this release does not start\n");
    f.writeExampleRelease();
    ASSERT_EQ(updateAndRestart(), "11\n");
    tolvarine_client* client = openClient();
    ASSERT_NE(client, nullptr);
    tolvarine_state state;
    ASSERT_EQ(tolvarine_read_state(client, &state), TOLVARINE_OK);
    EXPECT_STREQ(state.phase, "boot_attempt_active");
    EXPECT_EQ(state.transaction_id, transactionId);
    EXPECT_GT(state.boot_deadline, 0u);
    int code = 0;
    EXPECT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_RESTART);
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(f.holdsOldRelease());
    ASSERT_EQ(tolvarine_read_state(client, &state), TOLVARINE_OK);
    EXPECT_STREQ(state.phase, "rolled_back");
    EXPECT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_NORMAL);
    EXPECT_EQ(code, 0);
    tolvarine_client_close(client);
    EXPECT_FALSE(testing::exists(f / "release.sequence"));
}

// The start of an application whose executable lies outside the root (this test program): the
// helper refuses to arm, the old release is put back, and the application hears prepare-boot's 5
// and why, not recover's 0.
TEST_F(ClientCycle, AnExecutableOutsideTheRootHearsWhyItsUpdateWasUndone) {
    f.installNewRelease();
    f.writeJournal(phase::AwaitingBootOk);
    tolvarine_client* client = openClient();
    ASSERT_NE(client, nullptr);
    int code = 0;
    EXPECT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_RESTART);
    EXPECT_EQ(code, TOLVARINE_VERIFY_FAILED);
    tolvarine_refusal why;
    tolvarine_last_refusal(client, &why);
    EXPECT_STREQ(why.subject, "prepare-boot");
    EXPECT_STREQ(why.reason, "image-outside-root");
    char self[4096], directory[4096], helper[4096];
    ASSERT_EQ(tolvarine_locate_self(self, directory, helper, sizeof self), TOLVARINE_OK);
    EXPECT_NE(std::string(why.message).find("executable " + std::string(self) + " is not under"),
              std::string::npos)
        << why.message;
    EXPECT_NE(std::string(why.message).find("recover put the previous release back"),
              std::string::npos)
        << why.message;
    // The record is recover's now: it rolled the transaction back.
    tolvarine_result last;
    const std::string id(testing::DefaultTransactionId);
    ASSERT_EQ(tolvarine_read_result(client, id.c_str(), &last), TOLVARINE_OK);
    EXPECT_TRUE(last.same_transaction);
    EXPECT_STREQ(last.command, "recover");
    EXPECT_EQ(last.code, 0);
    EXPECT_STREQ(last.step, "done");
    EXPECT_TRUE(f.holdsOldRelease());
    tolvarine_state state;
    ASSERT_EQ(tolvarine_read_state(client, &state), TOLVARINE_OK);
    EXPECT_STREQ(state.phase, "rolled_back");
    tolvarine_client_close(client);
}

// A rollback that a file in the way blocks leaves files of two releases: the start says so after
// its short retry, within its bound, and a start once the cause is gone finishes the rollback.
TEST_F(ClientCycle, ABlockedRollbackIsNotLoadedUntilALaterStartFinishesIt) {
    f.installNewRelease();
    f.writeJournal(phase::RollingBack);
    testing::removePlainTree(f.installedPath(1));
    testing::writeBytes(joinPath(f.installedPath(1), native("in-the-way")), "a directory");
    tolvarine_client* client = openClient();
    ASSERT_NE(client, nullptr);
    int code = 0;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(tolvarine_on_startup(client, &code), TOLVARINE_START_DO_NOT_LOAD);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(code, TOLVARINE_IO_FAILED);
    EXPECT_GE(took, std::chrono::milliseconds(1750));
    EXPECT_LT(took, std::chrono::seconds(10));
    tolvarine_refusal why;
    tolvarine_last_refusal(client, &why);
    EXPECT_STREQ(why.subject, "prepare-boot");
    EXPECT_NE(std::string(why.message).find("a mix of two releases"), std::string::npos)
        << why.message;
    testing::removePlainTree(f.installedPath(1));
    const tolvarine_start_action next = tolvarine_on_startup(client, &code);
    EXPECT_TRUE(next == TOLVARINE_START_RESTART || next == TOLVARINE_START_NORMAL)
        << next << " " << code;
    EXPECT_TRUE(f.holdsOldRelease());
    tolvarine_state state;
    ASSERT_EQ(tolvarine_read_state(client, &state), TOLVARINE_OK);
    EXPECT_STREQ(state.phase, "rolled_back");
    tolvarine_client_close(client);
}

#ifdef _WIN32
// A file another program holds for good, sharing nothing: each of the start's four runs waits
// out the helper's 5 s for it, and the pauses add 1.75 s, so DO_NOT_LOAD comes within the
// guide's bound of about 22 s for one such file. The holder is named where the system can name it
// (Wine's Restart Manager names none).
TEST_F(ClientCycle, AFileHeldForGoodIsNotLoadedWithinTheGuidesBound) {
    f.installNewRelease();
    f.writeJournal(phase::RollingBack);
    const auto holder =
        testing::startHolder(f.installedPath(1), 60000, {}, testing::Sharing::Nothing);
    ASSERT_NE(holder, nullptr);
    using std::chrono::milliseconds;
    const auto began = std::chrono::steady_clock::now();
    tolvarine_client* client = openClient();
    int code = 0;
    const tolvarine_start_action action =
        client ? tolvarine_on_startup(client, &code) : TOLVARINE_START_FAILED;
    const auto took =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began);
    tolvarine_client_close(client);
    EXPECT_EQ(action, TOLVARINE_START_DO_NOT_LOAD);
    EXPECT_EQ(code, TOLVARINE_IO_FAILED);
    RecordProperty("milliseconds", static_cast<int>(took.count()));
    EXPECT_GE(took, milliseconds(4 * 4900 + 1750));
    EXPECT_LT(took, milliseconds(30000));
    const std::string copyFailed = "things.pak prevExists=1 copyErr=" + realSystem().errorText(SystemError::native(32));
    const std::vector<std::string> lines = f.traceLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), copyFailed), 4) << f.trace();
    const std::string named = "file held by pid=" + std::to_string(holder->pid()) + " image=";
    if (!testing::runningUnderWine()) {
        EXPECT_NE(f.trace().find(named), std::string::npos) << f.trace();
    }
}
#endif

// A bad download is found in the application's own process, before anything is handed over.
TEST_F(ClientCycle, AStagedFileThatDiffersIsFoundBeforeTheApplicationExits) {
    testing::writeBytes(f.stagedPath(4), std::string(f.plan().items[4].size, 'x'));
    const int updated = testing::runProgram(
        testing::siblingExecutable("tolvarine-example-app"),
        {native("update"), testing::siblingExecutable("tolvarine-helper"), f.root(),
         f / "release-42.txt", restart});
    EXPECT_EQ(updated, 2);
    const std::string update = testing::readBytes(f / "example-app-update.txt");
    EXPECT_EQ(update.substr(0, 6), "0 5 5 ") << update;
    EXPECT_FALSE(testing::exists(f.installation().journalPath()));
    EXPECT_TRUE(f.holdsOldRelease());
}

// A signed release: the application stages it and makes one call, and the helper installs the
// plan that call wrote.
TEST_F(ClientCycle, APlanWrittenFromTheSignedManifestIsApplied) {
    testing::writeStore(f, {testing::testKeyPair(0).publicKeyDer});
    testing::stageSignedBy(f, testing::testKeyPair(0));
    ASSERT_TRUE(writeSequenceFile(f.installation(), 41).ok());
    tolvarine_client* client = openClient();
    ASSERT_NE(client, nullptr);
    const std::string plan = nativeToUtf8(f / "signed.plan");
    char id[33] = {};
    ASSERT_EQ(tolvarine_write_plan_from_manifest(client, plan.c_str(), "staging/42", id),
              TOLVARINE_OK);
    tolvarine_client_close(client);
    std::vector<std::string> staged;
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
        staged.push_back(testing::readBytes(f.stagedPath(i)));
    EXPECT_EQ(testing::runHelper({native("apply"), native("--root"), f.root(), native("--plan"),
                                  f / "signed.plan", native("--wait-pid"),
                                  native(std::to_string(testing::UnusedPid)),
                                  native("--timeout-ms"), native("10000")}),
              0);
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
        EXPECT_EQ(testing::readBytes(f.installedPath(i)), staged[i]) << ExpectedItemNames[i];
    Plan journaled;
    ASSERT_TRUE(parsePlan(realSystem(), f.installation().journalPath(), journaled,
                          ParseMode::Journal));
    EXPECT_EQ(journaled.transactionId, id);
    EXPECT_EQ(journaled.nextSequence, 42u);
}

}  // namespace
}  // namespace tolvarine
