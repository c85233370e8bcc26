// What the library asks of the helper, seen through the seam: the words it starts apply with and
// what it makes of each answer of prepare-boot.
#include "client/session.h"

#include <gtest/gtest.h>

#include <deque>

#include "client/codes.h"
#include "platform/path_text.h"
#include "support/files.h"
#include "support/forwarding_system.h"

namespace tolvarine::client {
namespace {

using testing::native;

// Answers each runToExit with the next scripted exit code (none: the helper did not run) and
// records every command; a detached start is recorded and reported as running.
class ScriptedHelper : public testing::ForwardingSystem {
public:
    bool runToExit(const Path&, const std::vector<NativeString>& words,
                   std::uint32_t& exitCode) override {
        commands.push_back(words);
        if (answers.empty() || answers.front() < 0) {
            if (!answers.empty()) answers.pop_front();
            return false;
        }
        exitCode = static_cast<std::uint32_t>(answers.front());
        answers.pop_front();
        return true;
    }
    StartResult startDetached(const Path& exe, const std::vector<NativeString>& words,
                              const Path& dir) override {
        detached.push_back(words);
        detachedFrom = dir;
        executable = exe;
        return {true, 4242, 0};
    }
    StartResult startProcess(const Path&, const Path&) override {
        ADD_FAILURE() << "apply must be started detached";
        return {};
    }

    std::deque<int> answers;
    std::vector<std::vector<NativeString>> commands;
    std::vector<std::vector<NativeString>> detached;
    Path detachedFrom, executable;
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openSession(nativeToUtf8(testing::siblingExecutable("tolvarine-helper")),
                              nativeToUtf8(dir.path()), session, helper),
                  Done);
    }
    NativeString pid() const { return native(std::to_string(realSystem().currentProcessId())); }

    testing::TempDir dir;
    Session session;
    ScriptedHelper helper;
};

TEST_F(SessionTest, StartupActsOnEachAnswerOfPrepareBoot) {
    const struct {
        std::deque<int> answers;
        StartAction action;
        int code;
        std::size_t commands;
    } cases[] = {
        {{11}, StartAction::ConfirmWhenHealthy, 11, 1},
        {{0}, StartAction::Normal, 0, 1},
        {{7}, StartAction::Restart, 7, 1},
        {{5, 0}, StartAction::Restart, 5, 2},
        {{5, 10}, StartAction::Failed, 10, 2},
        {{5, -1}, StartAction::Failed, HelperFailed, 2},
        {{6}, StartAction::Failed, 6, 1},
        {{10}, StartAction::Failed, 10, 1},
        {{12}, StartAction::Failed, 12, 1},
        {{-1}, StartAction::Failed, HelperFailed, 1},
    };
    for (const auto& c : cases) {
        helper.answers = c.answers;
        helper.commands.clear();
        session.refusal = {};
        int code = -100;
        EXPECT_EQ(onStartup(session, code), c.action) << c.answers.front();
        EXPECT_EQ(code, c.code) << c.answers.front();
        EXPECT_EQ(session.refusal.subject, c.commands == 2 ? "prepare-boot" : "");
        ASSERT_EQ(helper.commands.size(), c.commands);
        EXPECT_EQ(helper.commands[0], (std::vector<NativeString>{native("prepare-boot"),
                                                                 native("--root"), dir.path(),
                                                                 native("--pid"), pid()}));
        if (c.commands == 2) {
            EXPECT_EQ(helper.commands[1],
                      (std::vector<NativeString>{native("recover"), native("--root"), dir.path()}));
        }
    }
}

// prepare-boot refusing the new release decides the start, not recover's tidy-up after it; its
// own account comes from the record it left before recover runs.
TEST_F(SessionTest, AnExecutableOutsideTheRootIsReported) {
    helper.answers = {5, 0};
    int code = 0;
    EXPECT_EQ(onStartup(session, code), StartAction::Restart);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(session.refusal.reason, "verify-failed");
    EXPECT_NE(session.refusal.message.find("executable is not under the root"), std::string::npos)
        << session.refusal.message;
    EXPECT_NE(session.refusal.message.find("recover put the previous release back"),
              std::string::npos);
    ASSERT_TRUE(writeResultRecord(Installation(dir.path(), realSystem()),
                                  {"prepare-boot", 5, "boot-image", "", "", "tx", 1}));
    helper.answers = {5, 6};
    EXPECT_EQ(onStartup(session, code), StartAction::Failed);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(session.refusal.message,
              "prepare-boot: answered 5 VerifyFailed: step boot-image; the new release was not "
              "armed, and recover then answered 6 IoFailed");
}

TEST_F(SessionTest, ConfirmNamesThisProcess) {
    helper.answers = {0};
    EXPECT_EQ(confirmRelease(session, 18446744073709551615u), 0);
    EXPECT_EQ(helper.commands.at(0),
              (std::vector<NativeString>{native("confirm"), native("--root"), dir.path(),
                                         native("--sequence"), native("18446744073709551615"),
                                         native("--pid"), pid()}));
}

TEST_F(SessionTest, ApplyIsStartedDetachedAndWaitsForThisProcess) {
    const Path plan = dir / "update.plan";
    const Path restart = dir / "app";
    testing::writeBytes(plan, "checked by verifyPlan, not here");
    testing::writeBytes(restart, "the application");
    ASSERT_EQ(startApply(session, nativeToUtf8(plan), 30000, nativeToUtf8(restart)), Done);
    ASSERT_EQ(startApply(session, nativeToUtf8(plan), 1, std::nullopt), Done);
    ASSERT_EQ(helper.detached.size(), 2u);
    const std::vector<NativeString> head{native("apply"),
                                         native("--root"),
                                         dir.path(),
                                         native("--plan"),
                                         plan,
                                         native("--wait-pid"),
                                         pid(),
                                         native("--timeout-ms")};
    std::vector<NativeString> first = head, second = head;
    first.insert(first.end(), {native("30000"), native("--restart"), restart});
    second.push_back(native("1"));
    EXPECT_EQ(helper.detached[0], first);
    EXPECT_EQ(helper.detached[1], second);
    EXPECT_EQ(helper.executable, session.helper);
    EXPECT_EQ(helper.detachedFrom, dir.path());
}

TEST_F(SessionTest, AHelperRemovedAfterOpenIsReportedNotStarted) {
    testing::writeBytes(dir / "update.plan", "a plan");
    session.helper = dir / "gone";
    EXPECT_EQ(startApply(session, nativeToUtf8(dir / "update.plan"), 1000, std::nullopt),
              HelperFailed);
    EXPECT_TRUE(helper.detached.empty());
    EXPECT_EQ(session.refusal.subject, "helper");
}

}  // namespace
}  // namespace tolvarine::client
