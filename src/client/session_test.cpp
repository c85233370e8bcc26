// What the library asks of the helper, seen through the seam: the words it starts apply with and
// what it makes of each answer of prepare-boot.
#include "client/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>

#include "client/codes.h"
#include "client/self_location.h"
#include "platform/path_text.h"
#include "record/record_reader.h"
#include "record/sequence_file.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"
#include "support/signed_release.h"

namespace tolvarine::client {
namespace {

using testing::native;

// A record's time that the scripted helper replaces by the time it writes the record: a time
// taken before the call could fall a second before the run began and so explain nothing.
constexpr std::int64_t WrittenNow = -1;

// Answers each runToExit with the next scripted exit code (none: the helper did not run) and
// records every command; a detached start is recorded and reported as running.
class ScriptedHelper : public testing::ForwardingSystem {
public:
    // Takes from two queues that advance on their own: `records` gives up one entry per run while
    // it lasts, and `answers` gives the exit code. A run that leaves no record therefore needs a
    // nullopt entry whenever a later run has one.
    Result<std::uint32_t> runToExit(const Path&,
                                    const std::vector<NativeString>& words) override {
        // Recorded before anything can fail, so a run scripted as not having started still counts
        // in `commands`.
        commands.push_back(words);
        if (!records.empty()) {
            // What the helper leaves under the root (words[2]) before it answers.
            if (records.front()) {
                // A copy, so that its time can be replaced. A time other than WrittenNow goes to
                // disk as scripted, which is how a test leaves a record from before the run.
                ResultRecord record = *records.front();
                if (record.time == WrittenNow) record.time = realSystem().currentTime();
                // The words begin with the command, "--root" and the root, so index 2 is where the
                // record belongs. EXPECT rather than ASSERT, because ASSERT returns void and this
                // function returns a value.
                EXPECT_TRUE(writeResultRecord(Installation(words.at(2), realSystem()), record));
            }
            records.pop_front();
        }
        // Must come before the cast below, which would turn -1 into 4294967295. A negative entry
        // is used up by the run it fails, while an empty queue fails each further run, so a run
        // beyond the script shows up as a helper that did not run.
        if (answers.empty() || answers.front() < 0) {
            if (!answers.empty()) answers.pop_front();
            return testing::failWith(2);
        }
        const auto exitCode = static_cast<std::uint32_t>(answers.front());
        answers.pop_front();
        return exitCode;
    }
    Result<std::uint32_t> startDetached(const Path& exe, const std::vector<NativeString>& words,
                                        const Path& dir) override {
        // The words of each start are kept, but the directory and the executable only of the
        // latest one.
        detached.push_back(words);
        detachedFrom = dir;
        executable = exe;
        return 4242u;
    }
    Result<std::uint32_t> startProcess(const Path&, const Path&) override {
        // ADD_FAILURE marks the test as failed and lets the function go on to return, so the test
        // fails even if the caller copes with the failed start.
        ADD_FAILURE() << "apply must be started detached";
        return testing::failWith();
    }

    // Tests assign a whole queue before a call, which also drops what an earlier call left over.
    std::deque<int> answers;
    /// The record each run writes, in order; none for a run that writes none.
    std::deque<std::optional<ResultRecord>> records;
    // Grows for as long as the test runs. The table tests clear it before each case, so that index
    // 0 is that case's first command.
    std::vector<std::vector<NativeString>> commands;
    std::vector<std::vector<NativeString>> detached;
    Path detachedFrom, executable;
};

// A session on a temporary directory whose System is the scripted helper. The path of the real
// helper executable is used because openSession wants a regular file there, but the overrides
// above keep it from being started. The session only points at `helper`, so both live in the
// fixture.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a session
        // that did not open.
        ASSERT_EQ(openSession(nativeToUtf8(testing::siblingExecutable("tolvarine-helper")),
                              nativeToUtf8(dir.path()), session, helper),
                  Done);
    }
    // The code under test runs inside the test process, so the process it names to the helper is
    // this one.
    NativeString pid() const { return native(std::to_string(realSystem().currentProcessId())); }

    testing::TempDir dir;
    Session session;
    ScriptedHelper helper;
};

// Each row scripts the exit codes of one start and gives the outcome expected. Only an answer of 5
// leads to a second command, recover: with {5, 0} the code stays 5 and the action is Restart, with
// {5, 10} the code becomes recover's 10. No row writes a record, so a start that needs an account
// can say only "no-result", or "not-run" when prepare-boot did not run.
TEST_F(SessionTest, StartupActsOnEachAnswerOfPrepareBoot) {
    const struct {
        std::deque<int> answers;
        StartAction action;
        int code;
        std::size_t commands;
        /// The refusal's reason afterwards: empty for a start that needs no account.
        std::string reason;
    } cases[] = {
        {{11}, StartAction::ConfirmWhenHealthy, 11, 1, ""},
        {{0}, StartAction::Normal, 0, 1, ""},
        {{7}, StartAction::Restart, 7, 1, ""},
        {{5, 0}, StartAction::Restart, 5, 2, "no-result"},
        {{5, 10}, StartAction::Failed, 10, 2, "no-result"},
        {{5, -1}, StartAction::Failed, HelperFailed, 2, "no-result"},
        {{6}, StartAction::Failed, 6, 1, "no-result"},
        {{10}, StartAction::Failed, 10, 1, "no-result"},
        {{12}, StartAction::Failed, 12, 1, "no-result"},
        {{13}, StartAction::HandOver, 13, 1, ""},
        {{-1}, StartAction::Failed, HelperFailed, 1, "not-run"},
    };
    for (const auto& c : cases) {
        helper.answers = c.answers;
        helper.commands.clear();
        const Startup startup = onStartup(session);
        EXPECT_EQ(startup.action, c.action) << c.answers.front();
        EXPECT_EQ(startup.answer.code, c.code) << c.answers.front();
        // The subject is prepare-boot even where the code is recover's, as in {5, 10}.
        EXPECT_EQ(startup.answer.refusal.subject, c.reason.empty() ? "" : "prepare-boot");
        EXPECT_EQ(startup.answer.refusal.reason, c.reason) << c.answers.front();
        // Fatal, since the lines below index into `commands`.
        ASSERT_EQ(helper.commands.size(), c.commands);
        EXPECT_EQ(helper.commands[0], (std::vector<NativeString>{native("prepare-boot"),
                                                                 native("--root"), dir.path(),
                                                                 native("--pid"), pid()}));
        // recover is given the root alone, without this process's id.
        if (c.commands == 2) {
            EXPECT_EQ(helper.commands[1],
                      (std::vector<NativeString>{native("recover"), native("--root"), dir.path()}));
        }
    }
}

// The time is WrittenNow, so the record counts as written by the run that leaves it. Tests set the
// error, the path or an older time on the result where they need one.
ResultRecord recordOf(std::string command, int code, std::string step, std::string item = "") {
    return {std::move(command), code, std::move(step), std::move(item), "", "tx", WrittenNow, "",
            ""};
}

// prepare-boot refusing the new release decides the start, not recover's tidy-up after it; its
// own account comes from the record it left before recover runs. A record from before this run
// explains nothing.
TEST_F(SessionTest, AnExecutableOutsideTheRootIsReported) {
    helper.answers = {5, 0};
    // The nullopt belongs to recover's run, which leaves prepare-boot's record in place under the
    // root.
    helper.records = {recordOf("prepare-boot", 5, "image-outside-root"), std::nullopt};
    Startup startup = onStartup(session);
    // A reference into `startup`, so after each assignment to `startup` below it shows the newest
    // refusal.
    const Refusal& why = startup.answer.refusal;
    EXPECT_EQ(startup.action, StartAction::Restart);
    EXPECT_EQ(startup.answer.code, 5);
    EXPECT_EQ(why.subject, "prepare-boot");
    EXPECT_EQ(why.reason, "image-outside-root");
    // The process outside the root is the test itself, so the message has to name the test's own
    // executable.
    SelfLocation self;
    ASSERT_TRUE(locateSelf(realSystem(), self));
    EXPECT_NE(why.message.find("this process's executable " + nativeToUtf8(self.executable)),
              std::string::npos)
        << why.message;
    EXPECT_NE(why.message.find(" is not under the root " + nativeToUtf8(dir.path()) +
                               "; the new release was not armed, and recover put "
                               "the previous release back"),
              std::string::npos)
        << why.message;
    // Now recover fails too: the code becomes its 6, while the account keeps to the step at which
    // prepare-boot refused. This 6 is not run again, since "item-digest" is no restore step and no
    // journal tells of a rollback under way.
    helper.answers = {5, 6};
    ResultRecord digest = recordOf("prepare-boot", 5, "item-digest", "media.pak");
    digest.path = "/root/media.pak";
    helper.records = {digest, std::nullopt};
    startup = onStartup(session);
    EXPECT_EQ(startup.action, StartAction::Failed);
    EXPECT_EQ(startup.answer.code, 6);
    EXPECT_EQ(why.message,
              "prepare-boot: answered 5 VerifyFailed at step item-digest, item media.pak, path "
              "/root/media.pak; the new release was not armed, and recover then answered 6 "
              "IoFailed");
    ResultRecord stale = recordOf("prepare-boot", 5, "item-size");
    // Any time other than WrittenNow is written as it stands, so this record is far older than the
    // run. The exit codes still decide the action; only the reason falls back to "no-result".
    stale.time = 1;
    helper.answers = {5, 0};
    helper.records = {stale, std::nullopt};
    startup = onStartup(session);
    EXPECT_EQ(startup.action, StartAction::Restart);
    EXPECT_EQ(why.reason, "no-result");
}

// A helper command that did not succeed says which command answered what, from its record.
TEST_F(SessionTest, AFailedCommandIsAccountedFor) {
    // Three runs, matched by position with the three records: confirm answers 8, the first recover
    // 0, the second recover 6. The nullopt in the middle keeps the last record for the third run.
    helper.answers = {8, 0, 6};
    ResultRecord failed = recordOf("recover", 6, "restore-item", "core.pak");
    failed.error = "Permission denied";
    helper.records = {recordOf("confirm", 8, "confirm-deadline"), std::nullopt, failed};
    const Answer confirmed = confirmRelease(session, 42);
    EXPECT_EQ(confirmed.code, 8);
    EXPECT_EQ(confirmed.refusal.subject, "confirm");
    EXPECT_EQ(confirmed.refusal.reason, "confirm-deadline");
    EXPECT_EQ(confirmed.refusal.message,
              "confirm: answered 8 ConfirmRejected at step confirm-deadline");
    const Answer recovered = recoverInstallation(session);
    EXPECT_EQ(recovered.code, 0);
    // The refused confirm's record is still under the root at this point, yet a command that
    // answered Ok carries no refusal.
    EXPECT_EQ(recovered.refusal.subject, "");
    const Answer failedAgain = recoverInstallation(session);
    EXPECT_EQ(failedAgain.code, 6);
    EXPECT_EQ(failedAgain.refusal.message,
              "recover: answered 6 IoFailed at step restore-item, item core.pak, system error: "
              "Permission denied");
}

// A rollback a held file blocks is tried again for a short while: a file let go in time gives
// the start its usual answer; one held all along leaves a mix that must not be loaded.
TEST_F(SessionTest, ABlockedRollbackIsTriedAgainForABoundedTime) {
    using Clock = std::chrono::steady_clock;
    // A record with a restore step is what marks an answer of 6 as an unfinished rollback and so
    // as worth another run. Both records here have one, first for prepare-boot, then for recover.
    const ResultRecord boot = recordOf("prepare-boot", 6, "restore-item", "core.pak");
    const ResultRecord recover = recordOf("recover", 6, "restore-sequence");
    // Stands for a run that writes no record, to keep each row's records in line with its answers.
    const std::nullopt_t none = std::nullopt;
    // Four runs are the limit for the blocked command: the first and one after each of the three
    // pauses. In {5, 6, 6, 6, 6} prepare-boot runs once and recover four times. In {5, 6, 0}
    // recover gets through on its second run, and the start ends as if it had done so at once:
    // Restart with code 5.
    const struct {
        std::deque<int> answers;
        std::deque<std::optional<ResultRecord>> records;
        StartAction action;
        int code;
    } cases[] = {
        {{6, 6, 7}, {boot, boot, none}, StartAction::Restart, 7},
        {{6, 0}, {boot, none}, StartAction::Normal, 0},
        {{6, 6, 6, 6}, {boot, boot, boot, boot}, StartAction::DoNotLoad, 6},
        {{5, 6, 0}, {none, recover, none}, StartAction::Restart, 5},
        {{5, 6, 6, 6, 6}, {none, recover, recover, recover, recover}, StartAction::DoNotLoad, 6},
        // An IoFailed that restored nothing is no mix: today's answer, at once.
        {{6}, {recordOf("prepare-boot", 6, "journal-write")}, StartAction::Failed, 6},
    };
    for (const auto& c : cases) {
        helper.answers = c.answers;
        helper.records = c.records;
        helper.commands.clear();
        // A steady clock, since a change of the system time during the pauses would spoil the
        // measurement.
        const Clock::time_point began = Clock::now();
        const Startup startup = onStartup(session);
        const auto took = Clock::now() - began;
        EXPECT_EQ(startup.action, c.action) << c.answers.size();
        EXPECT_EQ(startup.answer.code, c.code) << c.answers.size();
        // The scripted helper also records runs beyond its script, so equal counts rule out a run
        // too many as well as one too few.
        EXPECT_EQ(helper.commands.size(), c.answers.size());
        EXPECT_TRUE(helper.answers.empty());
        // Only the rows that end in DoNotLoad wait through all the pauses, so only they have a
        // known shortest duration.
        if (c.action != StartAction::DoNotLoad) continue;
        // 250 + 500 + 1000 = 1750 ms, the sum of RollbackRetryPausesMs. Both bounds have to follow
        // when the pauses change; the upper one leaves 1250 ms for everything else.
        EXPECT_GE(took, std::chrono::milliseconds(1750));
        EXPECT_LT(took, std::chrono::milliseconds(3000));
        EXPECT_NE(startup.answer.refusal.message.find("a mix of two releases"), std::string::npos)
            << startup.answer.refusal.message;
    }
}

// A journal left at "rolling_back" says the same when the run wrote no record of it.
TEST_F(SessionTest, AJournalLeftRollingBackIsNotLoaded) {
    testing::ReleaseFixture f;
    f.writeJournal(phase::RollingBack);
    // Only the root moves to the fixture's. The session's System is still the scripted helper, and
    // as no record is scripted, the journal alone decides.
    session.root = f.root();
    helper.answers = {6, 6, 6, 6};
    EXPECT_EQ(onStartup(session).action, StartAction::DoNotLoad);
    // The first run and one after each of the three pauses.
    EXPECT_EQ(helper.commands.size(), 4u);
    // With the rollback finished, the same answer of 6 is an ordinary failure. It gets a single
    // scripted answer because no further run is expected.
    f.writeJournal(phase::RolledBack);
    helper.answers = {6};
    EXPECT_EQ(onStartup(session).action, StartAction::Failed);
}

TEST_F(SessionTest, ConfirmNamesThisProcess) {
    helper.answers = {0};
    // The largest 64-bit value, 2^64 - 1, which would come out wrong if the sequence passed
    // through a signed or narrower type on its way to the command line.
    EXPECT_EQ(confirmRelease(session, 18446744073709551615u).code, 0);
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
    ASSERT_EQ(startApply(session, nativeToUtf8(plan), 30000, nativeToUtf8(restart)).code, Done);
    // The shortest timeout that startApply accepts, and no restart path, which must leave
    // "--restart" out altogether.
    ASSERT_EQ(startApply(session, nativeToUtf8(plan), 1, std::nullopt).code, Done);
    ASSERT_EQ(helper.detached.size(), 2u);
    // The words both starts share. They end with "--timeout-ms", so the first word each
    // expectation adds has to be the timeout's value.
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
    // The helper is started with the root as its working directory.
    EXPECT_EQ(helper.detachedFrom, dir.path());
}

TEST_F(SessionTest, AHelperRemovedAfterOpenIsReportedNotStarted) {
    // The plan exists, so the refusal below can only be about the helper.
    testing::writeBytes(dir / "update.plan", "a plan");
    // Stands in for a helper deleted after openSession had found it: the path is looked at again
    // when apply is started.
    session.helper = dir / "gone";
    const Answer answer =
        startApply(session, nativeToUtf8(dir / "update.plan"), 1000, std::nullopt);
    EXPECT_EQ(answer.code, HelperFailed);
    EXPECT_TRUE(helper.detached.empty());
    EXPECT_EQ(answer.refusal.subject, "helper");
    EXPECT_EQ(answer.refusal.reason, "missing");
}

// A signed release staged under "staging/42" for an installation at release 41 that trusts
// key 0: what an application has once its download is done.
struct SignedStaging {
    // EXPECT throughout, since GoogleTest's ASSERT cannot be used in a constructor. The installed
    // sequence, 41, lies below the staged 42, so the release passes as an upgrade until a test
    // changes something.
    SignedStaging() {
        testing::writeStore(f, {testing::testKeyPair(0).publicKeyDer});
        testing::stageSignedBy(f, testing::testKeyPair(0));
        EXPECT_TRUE(writeSequenceFile(f.installation(), 41).ok());
        EXPECT_EQ(openSession(nativeToUtf8(testing::siblingExecutable("tolvarine-helper")),
                              nativeToUtf8(f.root()), session, realSystem()),
                  Done);
    }
    Answer write(std::string_view staging = "staging/42") {
        return writePlanFromManifest(session, plan, staging, id);
    }

    // Declared before `plan`, whose initializer uses it: members are initialized in the order of
    // their declaration.
    testing::ReleaseFixture f;
    Session session;
    const std::string plan = nativeToUtf8(f / "one.plan");
    // Stays empty until a plan is written, which the refusal test relies on.
    std::string id;
};

TEST(PlanFromManifest, WritesThePlanTheApplicationWouldHaveWritten) {
    SignedStaging staged;
    ASSERT_EQ(staged.write().code, Done);
    Plan written;
    ASSERT_TRUE(parsePlan(realSystem(), staged.f / "one.plan", written, ParseMode::PlanFile));
    EXPECT_EQ(written.transactionId, staged.id);
    EXPECT_EQ(written.previousSequence, 41u);
    EXPECT_EQ(written.nextSequence, 42u);
    // The fixture builds its own plan of the same staged files, so the comparison covers the whole
    // item list, not just the sequences.
    EXPECT_EQ(written.items, staged.f.plan().items);
    EXPECT_EQ(verifyPlan(staged.session, staged.plan).code, Done);
}

// Without "release.sequence", the plan is built on the installed signed manifest, as apply
// requires: a fresh installation of signed release 40.
TEST(PlanFromManifest, WithoutReleaseSequenceThePlanIsBuiltOnTheSignedManifestInstalled) {
    SignedStaging staged;
    // Removes the sequence the constructor wrote; with it in place, 41 would be taken and the
    // installed manifest would not come into play.
    testing::removePlainTree(staged.f.installation().sequencePath());
    testing::installSignedManifest(staged.f, 40, testing::testKeyPair(0));
    ASSERT_EQ(staged.write().code, Done);
    Plan written;
    ASSERT_TRUE(parsePlan(realSystem(), staged.f / "one.plan", written, ParseMode::PlanFile));
    EXPECT_EQ(written.previousSequence, 40u);
    EXPECT_EQ(verifyPlan(staged.session, staged.plan).code, Done);
    // One no trusted key signed sets nothing.
    testing::installSignedManifest(staged.f, 40, testing::testKeyPair(1));
    // Writes to the same plan path again, which succeeds although the first plan is still there.
    ASSERT_EQ(staged.write().code, Done);
    // A fresh Plan, so that nothing parsed from the first one can remain in it.
    Plan untrusted;
    ASSERT_TRUE(parsePlan(realSystem(), staged.f / "one.plan", untrusted, ParseMode::PlanFile));
    // The same 0 as for an installation without any release to build on: an untrusted manifest is
    // passed over, not refused.
    EXPECT_EQ(untrusted.previousSequence, 0u);
}

TEST(PlanFromManifest, ARefusedReleaseWritesNothing) {
    using testing::ReleaseFixture;
    const struct {
        const char* what;
        // Runs on a release that would pass, so each case is refused for its one change. The last
        // case raises the installed sequence to 42, equal to the staged one, which shows that the
        // next sequence must be greater and not merely no smaller.
        std::function<void(ReleaseFixture&)> stage;
        std::string staging;
        int code;
        const char* subject;
        const char* reason;
    } cases[] = {
        {"an unsafe staging path", [](ReleaseFixture&) {}, "../staging/42", ArgumentRefused,
         "staging_path", "unsafe-path"},
        {"no signature", [](ReleaseFixture& f) { std::filesystem::remove(f.stagedPath(4)); },
         "staging/42", 5, "release.manifest.sig", "missing"},
        {"a manifest the reader refuses",
         [](ReleaseFixture& f) { testing::stageSigned(f, "{\"product\": 1}", "sig"); },
         "staging/42", 5, "product", "release-manifest"},
        {"a signature by an untrusted key",
         [](ReleaseFixture& f) { testing::stageSignedBy(f, testing::testKeyPair(1)); },
         "staging/42", 5, "release.manifest.sig", "release-signature"},
        {"a content file that is not the manifest's",
         [](ReleaseFixture& f) { testing::writeBytes(f.stagedPath(0), "another core.pak"); },
         "staging/42", 5, "core.pak", "size"},
        {"a sequence not above the installed one",
         [](ReleaseFixture& f) { EXPECT_TRUE(writeSequenceFile(f.installation(), 42).ok()); },
         "staging/42", 5, "sequence", "release-downgrade"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so no change carries over into the next one.
        SignedStaging staged;
        c.stage(staged.f);
        const Answer answer = staged.write(c.staging);
        EXPECT_EQ(answer.code, c.code) << c.what;
        EXPECT_EQ(answer.refusal.subject, c.subject) << c.what;
        EXPECT_EQ(answer.refusal.reason, c.reason) << c.what << ": " << answer.refusal.message;
        // A refusal must leave neither a plan file nor a transaction id that the caller could go
        // on to use.
        EXPECT_FALSE(testing::exists(staged.f / "one.plan")) << c.what;
        EXPECT_TRUE(staged.id.empty()) << c.what;
    }
}

}  // namespace
}  // namespace tolvarine::client
