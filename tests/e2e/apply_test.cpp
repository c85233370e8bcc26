// The "apply" command, run as the real executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "record/journal.h"
#include "record/last_update.h"
#include "record/record_writer.h"
#include "record/result_record.h"
#include "support/files.h"
#include "support/release_fixture.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

using testing::native;
using testing::ReleaseFixture;
using testing::TempDir;

namespace fs = std::filesystem;

// The command line of one apply; the defaults install the fixture's plan without a restart.
struct ApplyArgs {
    // Left unset, applyWords falls back to the fixture's own plan path; cases that need a
    // relative, linked or outside path set it.
    std::optional<Path> plan;
    // Kept as text, like the timeout, so that a case can hand over values the command must refuse,
    // such as "0".
    std::string waitPid = std::to_string(testing::UnusedPid);
    // In milliseconds. The cases below show "300000" accepted, while "0" and "300001" are answered
    // with exit code 4.
    std::string timeoutMs = "1000";
    // Unset and empty differ: unset leaves --restart off the command line, while an empty path is
    // passed on as an empty word and is refused.
    std::optional<Path> restart;
};

// Builds the words apart from running them, because one test starts the helper as a child process
// in order to look at the root while apply is still waiting.
std::vector<NativeString> applyWords(const ReleaseFixture& f, const ApplyArgs& a) {
    std::vector<NativeString> words{native("apply"),      native("--root"),
                                    f.root(),             native("--plan"),
                                    a.plan.value_or(f.planPath()),
                                    native("--wait-pid"), native(a.waitPid),
                                    native("--timeout-ms"), native(a.timeoutMs)};
    // Tests whether a value was given, not whether it has text; otherwise the "empty" restart case
    // would silently turn into a run without a restart.
    if (a.restart) {
        words.push_back(native("--restart"));
        words.push_back(*a.restart);
    }
    return words;
}

// Blocks until the helper has ended and gives its exit code, so the trace, journal and records can
// be read right after it.
int runApply(const ReleaseFixture& f, const ApplyArgs& a = {}) {
    return testing::runHelper(applyWords(f, a));
}

// The trace line a restore writes for one item: `present` says whether a backup was there to put
// back. The text for error 0 comes from the running system, since its wording differs between
// platforms. For item 0 with a backup it is the item's name, " prevExists=1 copyErr=" and that
// text.
std::string itemLine(std::size_t i, bool present) {
    return std::string(ExpectedItemNames[i]) + " prevExists=" + (present ? "1" : "0") +
           " copyErr=" + realSystem().errorText(SystemError::native(0));
}

// The trace of an install on a root without a journal. The fourth line appears even when no
// restart was asked for; a launch or a refused restart adds a fifth. Tests of runs that stop or
// roll back reuse single lines by index, so the order matters.
std::vector<std::string> installLines(const ReleaseFixture& f) {
    return {"recover: no journal, Ok", "apply: journaled prepared, tx=" + f.plan().transactionId,
            "apply: current moved to previous",
            "apply: awaiting_boot_ok journaled, launching restart"};
}

// The number that ends a trace line after `prefix`, or nothing when the line is not that.
std::optional<std::uint64_t> numberAfter(const std::string& line, std::string_view prefix) {
    std::uint64_t value = 0;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. It runs first, so substr is never asked for a position past the end. With the
    // prefix "newPid=", the line "newPid=4711" gives 4711, and "newPid=" followed by something
    // that does not parse gives nothing.
    if (line.rfind(prefix, 0) != 0 || !parseUnsigned64(line.substr(prefix.size()), value))
        return std::nullopt;
    return value;
}

// Puts the example application into `directory` and returns the copy's path. A restart executable
// has to lie under the root to be accepted, so the one beside the test binary cannot be named
// directly.
Path copySampleApp(const Path& directory) {
    const fs::path sample(testing::siblingExecutable("tolvarine-example-app"));
    const fs::path copy = fs::path(directory) / sample.filename();
    fs::create_directories(copy.parent_path());
    fs::copy_file(sample, copy, fs::copy_options::overwrite_existing);
    // Adds the owner's permissions to those the copy already has, so that it can be executed
    // whatever mode it arrived with.
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
    return copy.native();
}

// Nothing was journaled or moved: the state every refusal before "prepared" leaves.
void expectUntouched(const ReleaseFixture& f) {
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_FALSE(testing::exists(f.installation().journalPath()));
    EXPECT_FALSE(testing::exists(f / ".tolvarine-previous"));
    // The staged files are compared by content, read through whatever is at their path. That is
    // why the case that swaps one for a link still passes here: its target holds the same bytes.
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(testing::readBytes(f.stagedPath(i)), f.newContent(i)) << i;
}

void expectNewReleaseInstalled(const ReleaseFixture& f) {
    EXPECT_TRUE(f.holdsNewRelease());
    // An install ends at "awaiting_boot_ok", not at a confirmed state. The backups checked below
    // must therefore still exist, as a later rollback would need them.
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), "awaiting_boot_ok"));
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(testing::readBytes(f.backupPath(i)), f.oldContent(i)) << i;
        // The staged files were moved into place rather than copied, so nothing is left at their
        // old paths.
        EXPECT_FALSE(testing::exists(f.stagedPath(i))) << i;
    }
}

TEST(ApplyCommand, InstallsWithTheLongestWaitOnAPidNamingNoProcess) {
    ReleaseFixture f;
    // Read before the run and compared at the end: a successful apply leaves the plan file as it
    // was.
    const std::string plan = testing::readBytes(f.planPath());
    ApplyArgs a;
    a.timeoutMs = "300000";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runApply(f, a), 0);
    // Sixty seconds is far below the 300 second timeout, so passing shows that apply did not sit
    // out the wait for a process that does not exist, with room left for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(f.traceLines(), installLines(f));
    expectNewReleaseInstalled(f);
    EXPECT_EQ(testing::readBytes(f.planPath()), plan);
}

TEST(ApplyCommand, InstallsAndStartsTheRestartExecutableInTheRoot) {
    ReleaseFixture f;
    ApplyArgs a;
    a.restart = copySampleApp(f / "bin");
    ASSERT_EQ(runApply(f, a), 0);
    std::vector<std::string> lines = f.traceLines();
    // Four install lines and the launch line. This has to be an assertion, because lines.back() is
    // used next.
    ASSERT_EQ(lines.size(), 5u);
    const std::optional<std::uint64_t> pid =
        numberAfter(lines.back(), "apply: restart launched, newPid=");
    ASSERT_TRUE(pid) << lines.back();
    // The launch line ends in a process id that changes from run to run, so it is taken off before
    // the rest is compared exactly.
    lines.pop_back();
    EXPECT_EQ(lines, installLines(f));
    expectNewReleaseInstalled(f);

    const Path started = f / "example-app-started.txt";
    std::string content;
    // Polls for at most 200 times 50 ms, about ten seconds. Waiting for the final newline keeps a
    // half-written file from being taken as the result, and the emptiness test must come before
    // back(), which is undefined on an empty string.
    for (int i = 0; i < 200 && (content.empty() || content.back() != '\n'); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        content = testing::readBytes(started);
    }
    // The application reports the directory it runs in, so this shows that apply started it with
    // the root as its working directory.
    EXPECT_EQ(content, nativeToUtf8(f.root()) + "\n");
    // Let it end before its working directory is removed.
    testing::waitForExit(static_cast<std::uint32_t>(*pid));
}

TEST(ApplyCommand, RefusesBeforeJournalingAnything) {
    TempDir outside;
    struct Case {
        std::string_view what;
        // Prepares the root and the arguments; false means the case cannot be set up here, and the
        // loop then skips it.
        std::function<bool(ReleaseFixture&, ApplyArgs&)> arrange;
        int expected;
        // Whether the run got as far as recovery, which leaves one trace line. A refused plan path
        // is answered earlier and leaves the trace empty.
        bool recoverRan;
        /// The step the result record names.
        std::string_view step;
    };
    // Makes an arrange function that alters the plan and writes it out again. `change` is captured
    // by value because the returned lambda is called long after this call has ended.
    const auto changePlan = [](std::function<void(Plan&)> change) {
        return [change](ReleaseFixture& f, ApplyArgs&) {
            change(f.plan());
            f.writePlan();
            return true;
        };
    };
    const auto wait = [](std::string pid, std::string timeoutMs) {
        return [pid, timeoutMs](ReleaseFixture&, ApplyArgs& a) {
            // An empty pid keeps the default, which names no process, so that in the timeout cases
            // the timeout is the one thing wrong.
            if (!pid.empty()) a.waitPid = pid;
            a.timeoutMs = timeoutMs;
            return true;
        };
    };
    const Case cases[] = {
        {"relative plan path",
         [](ReleaseFixture&, ApplyArgs& a) {
             a.plan = native("update.plan");
             return true;
         },
         3, false, "plan-path"},
        {"plan outside the root",
         [&outside](ReleaseFixture& f, ApplyArgs& a) {
             a.plan = outside / "update.plan";
             // The copy is a valid plan, so its location is the one reason left to refuse it.
             fs::copy_file(fs::path(f.planPath()), fs::path(*a.plan));
             return true;
         },
         3, false, "plan-path"},
        {"plan through a link",
         [&outside](ReleaseFixture& f, ApplyArgs& a) {
             testing::writeBytes(outside / "plans/update.plan", testing::readBytes(f.planPath()));
             // As text this path lies under the root; only following the link shows that the plan
             // is outside it.
             a.plan = f / "alias/update.plan";
             return testing::makeSymlink(outside / "plans", f / "alias", true);
         },
         3, false, "plan-path"},
        {"plan that is a directory",
         [](ReleaseFixture& f, ApplyArgs& a) {
             a.plan = f / "staging";
             return true;
         },
         3, false, "plan-path"},
        {"unparsable plan",
         [](ReleaseFixture& f, ApplyArgs&) {
             testing::writeBytes(f.planPath(), "schema=tolvarine-helper-plan/v1\n");
             return true;
         },
         5, true, "plan-read"},
        {"staged file of another digest",
         changePlan([](Plan& p) { p.items[1].sha256 = std::string(64, 'a'); }), 5, true,
         "item-digest"},
        {"staged file of another size", changePlan([](Plan& p) { p.items[3].size += 1; }), 5,
         true, "item-size"},
        {"staged file through a link",
         [](ReleaseFixture& f, ApplyArgs&) {
             // The link's target is inside the root and holds the expected bytes, so neither size
             // nor digest could give it away. It is the link itself that must be refused.
             testing::writeBytes(f / "elsewhere/media.pak", f.newContent(2));
             fs::remove(fs::path(f.stagedPath(2)));
             return testing::makeSymlink(f / "elsewhere/media.pak", f.stagedPath(2), false);
         },
         5, true, "item-outside-root"},
        {"wait pid 0", wait("0", "1000"), 4, true, "wait-for-exit"},
        {"timeout 0", wait("", "0"), 4, true, "wait-for-exit"},
        {"timeout 300001", wait("", "300001"), 4, true, "wait-for-exit"},
        {"a live process outlasting the timeout",
         wait(std::to_string(realSystem().currentProcessId()), "50"), 4, true, "wait-for-exit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReleaseFixture f;
        ApplyArgs a;
        // A machine that cannot make symbolic links skips the case with a printed note instead of
        // failing the test.
        if (!c.arrange(f, a)) {
            std::cout << "[ SKIPPED  ] " << c.what << ": no such symbolic link here\n";
            continue;
        }
        // Taken after arrange, so the case's own changes count as the starting state. The helper's
        // own files are left out because even a refused run writes a result record.
        const auto before = testing::treeWithoutHelperFiles(f.root());
        EXPECT_EQ(runApply(f, a), c.expected);
        EXPECT_EQ(f.trace(), c.recoverRan ? testing::traceText({"recover: no journal, Ok"}) : "");
        expectUntouched(f);
        EXPECT_EQ(testing::treeWithoutHelperFiles(f.root()), before);
        const ResultReading record = readResultRecord(f.installation());
        ASSERT_EQ(record.kind, ResultReading::Kind::Read);
        EXPECT_EQ(record.record.command, "apply");
        EXPECT_EQ(record.record.code, c.expected);
        EXPECT_EQ(record.record.step, c.step);
    }
}

TEST(ApplyCommand, RollsBackAnEarlierUnfinishedTransactionFirst) {
    ReleaseFixture f;
    // A copy with its own id, so that f.plan() still describes the transaction being applied
    // afterwards.
    Plan earlier = f.plan();
    earlier.transactionId = "0123456789abcdef0123456789ABCDEF";
    for (std::size_t i = 0; i < 5; ++i) {
        const Path backup =
            f.installation().previousPathFor(earlier.transactionId, ExpectedItemNames[i]);
        testing::writeBytes(backup, f.oldContent(i));
        // Content that belongs to neither release: if the rollback were skipped, this text would
        // end up in the new backups and the last check would fail.
        testing::writeBytes(f.installedPath(i), "interim release\n");
    }
    testing::writeBytes(f.installation().journalPath(),
                        testing::journalText(earlier, "staged_moved_to_current"));
    EXPECT_EQ(runApply(f), 0);
    std::vector<std::string> expected{"recover: phase=staged_moved_to_current",
                                      "restore called reason=recover"};
    for (std::size_t i = 0; i < 5; ++i) expected.push_back(itemLine(i, true));
    std::vector<std::string> install = installLines(f);
    // Skips the first install line, "recover: no journal, Ok", since recovery did find a journal
    // here. The whole trace is two recovery lines, five item lines and three install lines, ten in
    // all.
    expected.insert(expected.end(), install.begin() + 1, install.end());
    EXPECT_EQ(f.traceLines(), expected);
    // The new transaction's backups hold the old release, not the interim one.
    expectNewReleaseInstalled(f);
}

// The exiting application may still have the installed files open: an unfinished transaction is
// rolled back only once it is gone, and one that outlives the timeout changes nothing.
TEST(ApplyCommand, AnUnfinishedTransactionWaitsForTheExitingApplication) {
    struct Case {
        const char* name;
        std::uint32_t sleepMs;
        const char* timeoutMs;
        int expected;
    };
    // The first process ends after 1.5 s, well inside its 20 s timeout; the second runs for 20 s
    // against a timeout of 0.7 s.
    const Case cases[] = {{"it exits in time", 1500, "20000", 0},
                          {"it outlives the timeout", 20000, "700", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFixture f;
        f.installNewRelease();
        f.writeJournal("awaiting_boot_ok");
        const std::string journal = f.journal();
        const Path later = f.stageAgain("0123456789abcdef0123456789abcdef", "b");
        testing::ChildProcess exiting(testing::siblingExecutable("tolvarine-example-app"),
                                      {native("sleep"), native(std::to_string(c.sleepMs))});
        ApplyArgs args{later, std::to_string(exiting.pid()), c.timeoutMs, std::nullopt};
        // Started as a child instead of through runApply, because the checks below must happen
        // while it is still waiting.
        testing::ChildProcess applying(testing::siblingExecutable("tolvarine-helper"),
                                       applyWords(f, args));
        // Half a second is shorter than both the 1500 ms sleep and the 700 ms timeout, so in
        // either case apply should still be waiting when the root is looked at. Changing any of
        // these times must keep that order.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(f.holdsNewRelease());
        EXPECT_EQ(f.journal(), journal);
        EXPECT_EQ(applying.wait(), c.expected);
        if (c.expected == 0) {
            EXPECT_TRUE(f.holdsNewRelease());
            // The installed files look the same before and after, since this root already held the
            // new release. The new transaction id and the restore line are what prove that the old
            // update was rolled back and the later one installed.
            EXPECT_NE(f.journal().find("transactionId=0123456789abcdef0123456789abcdef\n"),
                      std::string::npos);
            EXPECT_NE(f.trace().find("restore called reason=recover"), std::string::npos);
        } else {
            EXPECT_TRUE(f.holdsNewRelease());
            EXPECT_EQ(f.journal(), journal);
            // An empty trace shows that the wait comes before recovery when a transaction is
            // unfinished: not even the rollback was begun.
            EXPECT_EQ(f.trace(), "");
        }
    }
}

TEST(ApplyCommand, ACorruptJournalStopsBeforeThePlanIsRead) {
    ReleaseFixture f;
    // One line alone is not a complete journal, so it fails to parse even though the phase it
    // names is a real one.
    testing::writeBytes(f.installation().journalPath(), "phase=prepared\n");
    // A plan that would be refused with VerifyFailed, were it read.
    testing::writeBytes(f.planPath(), "not a plan\n");
    EXPECT_EQ(runApply(f), 10);
    EXPECT_EQ(f.trace(), testing::traceText({"recover: parse failed, CorruptJournal"}));
    // The unreadable journal is left in place byte for byte, neither repaired nor removed.
    EXPECT_EQ(f.journal(), "phase=prepared\n");
    EXPECT_TRUE(f.holdsOldRelease());
}

TEST(ApplyCommand, AnInstalledNameThatIsADirectoryRollsBackTheItemsBeforeIt) {
    ReleaseFixture f;
    fs::remove(fs::path(f.installedPath(2)));
    testing::makeDirectories(f.installedPath(2));
    EXPECT_EQ(runApply(f), 6);
    std::vector<std::string> expected{installLines(f)[0], installLines(f)[1],
                                      "restore called reason=move-current-to-previous-failed"};
    // Items 0 and 1 had been moved to the backup when item 2 failed, and items 3 and 4 were not
    // reached. The five lines therefore read prevExists 1, 1, 0, 0, 0.
    for (std::size_t i = 0; i < 5; ++i) expected.push_back(itemLine(i, i < 2));
    EXPECT_EQ(f.traceLines(), expected);
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), "rolled_back"));
    EXPECT_TRUE(fs::is_directory(fs::path(f.installedPath(2))));
    // Item 2 is left out because its path is now a directory, checked just above. Items 0 and 1
    // came back from their backups; 3 and 4 never left.
    for (const std::size_t i : {0, 1, 3, 4}) {
        EXPECT_EQ(testing::readBytes(f.installedPath(i)), f.oldContent(i)) << i;
        EXPECT_FALSE(testing::exists(f.backupPath(i))) << i;
    }
}

// The application closed for an update; whatever failed once the root was valid, it comes back
// on what is installed, once, while the answer and both records stay the failure's. Nothing is
// started while the old process may still run, or when the lock was never had.
TEST(ApplyCommand, AFailedUpdateStartsTheRestartExecutableOnce) {
    TempDir outside;
    struct Case {
        std::string_view what;
        std::function<void(ReleaseFixture&, ApplyArgs&)> arrange;
        int expected;
        // Empty for a run that never got the lock, which leaves no last-update record to compare.
        std::string_view step;
        bool started;
    };
    const Case cases[] = {
        {"plan outside the root",
         [&outside](ReleaseFixture& f, ApplyArgs& a) {
             a.plan = outside / "update.plan";
             fs::copy_file(fs::path(f.planPath()), fs::path(*a.plan));
         },
         3, "plan-path", true},
        {"unparsable plan",
         [](ReleaseFixture& f, ApplyArgs&) { testing::writeBytes(f.planPath(), "no plan\n"); }, 5,
         "plan-read", true},
        {"staged file of another digest after an unfinished transaction",
         [](ReleaseFixture& f, ApplyArgs&) {
             // Gives recovery something to roll back first, so the digest failure comes after a
             // restore in the same run.
             f.writeJournal(phase::Prepared);
             f.plan().items[1].sha256 = std::string(64, 'a');
             f.writePlan();
         },
         5, "item-digest", true},
        {"corrupt journal",
         [](ReleaseFixture& f, ApplyArgs&) {
             testing::writeBytes(f.installation().journalPath(), "phase=prepared\n");
         },
         10, "journal-read", true},
        {"a move rolled back",
         [](ReleaseFixture& f, ApplyArgs&) {
             fs::remove(fs::path(f.installedPath(2)));
             testing::makeDirectories(f.installedPath(2));
         },
         6, "move-current-to-previous", true},
        {"the old process outlasting the timeout",
         [](ReleaseFixture&, ApplyArgs& a) {
             // The test's own process is certain to be alive for the whole run, so the 50 ms
             // always run out.
             a.waitPid = std::to_string(realSystem().currentProcessId());
             a.timeoutMs = "50";
         },
         4, "wait-for-exit", false},
        {"the lock never had",
         [](ReleaseFixture& f, ApplyArgs&) {
             // A directory at the lock's path keeps the helper from ever getting the lock.
             testing::makeDirectories(f.installation().lockPath());
         },
         6, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReleaseFixture f;
        ApplyArgs a;
        a.restart = copySampleApp(f / "bin");
        c.arrange(f, a);
        EXPECT_EQ(runApply(f, a), c.expected);
        const ResultReading record = readResultRecord(f.installation());
        const LastUpdateReading last = readLastUpdate(f.installation());
        if (c.step.empty()) {
            EXPECT_EQ(last.kind, ResultReading::Kind::Missing);
        } else {
            ASSERT_EQ(record.kind, ResultReading::Kind::Read);
            EXPECT_EQ(record.record.code, c.expected);
            EXPECT_EQ(record.record.step, c.step);
            ASSERT_EQ(last.kind, ResultReading::Kind::Read);
            // Both records must tell of the failure itself; the restart that follows must not
            // overwrite either with its own success.
            EXPECT_EQ(last.update.record, record.record);
        }
        // The rolled-back release keeps the directory that stopped its move.
        if (c.step != "move-current-to-previous") {
            EXPECT_TRUE(f.holdsOldRelease());
        }
        const std::vector<std::string> lines = f.traceLines();
        const auto after = std::ranges::find(lines, "apply: launching restart after failure");
        // Counts every launch line in the trace, not just the last, so a second start would be
        // noticed.
        const auto launches = std::ranges::count_if(lines, [](const std::string& line) {
            return numberAfter(line, "apply: restart launched, newPid=").has_value();
        });
        if (!c.started) {
            EXPECT_EQ(after, lines.end()) << f.trace();
            EXPECT_EQ(launches, 0) << f.trace();
            EXPECT_FALSE(testing::exists(f / "example-app-started.txt"));
            // Nothing was launched, so there is no process id to read and no process to wait for.
            continue;
        }
        ASSERT_EQ(launches, 1) << f.trace();
        // The marker must be the second to last line with the launch right after it: the restart
        // is the final thing a failed run does.
        ASSERT_EQ(lines.end() - after, 2) << f.trace();
        const auto pid = numberAfter(lines.back(), "apply: restart launched, newPid=");
        ASSERT_TRUE(pid);
        // Once the process has ended its file is complete, so it can be read once without polling.
        // It also lets go of the root before the fixture removes it.
        testing::waitForExit(static_cast<std::uint32_t>(*pid));
        EXPECT_EQ(testing::readBytes(f / "example-app-started.txt"),
                  nativeToUtf8(f.root()) + "\n");
    }
}

TEST(ApplyCommand, ARefusedOrFailedRestartKeepsTheNewRelease) {
    TempDir outside;
    struct Case {
        std::string_view what;
        std::function<Path(const ReleaseFixture&)> restart;
        int expected;
        // The whole last trace line, or, for the case with exit code 6, the part before the
        // system's error number.
        std::string_view lastLine;
    };
    const Case cases[] = {
        {"outside the root",
         [&outside](const ReleaseFixture&) { return copySampleApp(outside.path()); }, 3,
         "apply: restart path rejected"},
        {"missing", [](const ReleaseFixture& f) { return f / "bin/missing"; }, 3,
         "apply: restart path rejected"},
        {"empty", [](const ReleaseFixture&) { return Path(); }, 3, "apply: restart path rejected"},
        {"not an executable",
         [](const ReleaseFixture& f) {
             // Lies under the root and exists, so the path is accepted and it is the start itself
             // that fails, with 6 instead of 3.
             testing::writeBytes(f / "readme.txt", "plain text\n");
             return f / "readme.txt";
         },
         6, "apply: CreateProcessW failed, err="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReleaseFixture f;
        ApplyArgs a;
        a.restart = c.restart(f);
        EXPECT_EQ(runApply(f, a), c.expected);
        std::vector<std::string> lines = f.traceLines();
        // The four install lines come first even for a refused path: the restart is judged after
        // the release is in place, and so its failure does not undo the install.
        ASSERT_EQ(lines.size(), 5u);
        if (c.expected == 6) {
            const std::optional<std::uint64_t> error = numberAfter(lines.back(), c.lastLine);
            // The number varies with the platform, so the test asks just that there is one and
            // that it is not 0.
            EXPECT_TRUE(error && *error != 0) << lines.back();
        } else {
            EXPECT_EQ(lines.back(), c.lastLine);
        }
        lines.pop_back();
        EXPECT_EQ(lines, installLines(f));
        expectNewReleaseInstalled(f);
    }
}

// A link at ".tolvarine-previous" is refused: nothing is removed through it, and the first move
// fails. A link inside it is one of the leftovers that apply removes, as a link: its far end stays
// untouched, and the backups then go into a real directory.
TEST(ApplyCommand, ABackupDirectoryPlantedAsALinkIsNeverFollowed) {
    // A link leading elsewhere in the root is refused in-process (apply_test.cpp): such a link
    // cannot be made and removed again for real under Wine.
    struct Case {
        std::string_view link;
        bool refused;
    };
    for (const Case& c : {Case{".tolvarine-previous", true},
                          Case{".tolvarine-previous/4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b", false}}) {
        SCOPED_TRACE(c.link);
        // Declared first, so that the link's target outlives the root and the link never dangles.
        TempDir outside;
        ReleaseFixture f;
        const Path target = outside / "target";
        // Not empty: Wine's removal of a host link to an empty directory removes that directory.
        const Path keep = outside / "target/keep.txt";
        testing::writeBytes(keep, "outside");
        // For the second case this makes ".tolvarine-previous" a real directory to hold the link;
        // for the first the parent is the root itself.
        testing::makeDirectories(parentPath(f / c.link));
        if (!testing::makeSymlink(target, f / c.link, true)) {
            ADD_FAILURE() << "cannot make a symbolic link here";
            continue;
        }
        // Wine cannot delete a host link to a directory, so there the link inside stays in the
        // way too.
        if (c.refused || testing::runningUnderWine()) {
            EXPECT_EQ(runApply(f), 6);
            std::vector<std::string> expected{
                installLines(f)[0], "apply: backups not removed, path=.tolvarine-previous",
                installLines(f)[1], "restore called reason=move-current-to-previous-failed"};
            // The first move already failed, so no item had a backup and each line says
            // prevExists=0.
            for (std::size_t i = 0; i < 5; ++i) expected.push_back(itemLine(i, false));
            EXPECT_EQ(f.traceLines(), expected);
            EXPECT_TRUE(f.holdsOldRelease());
            EXPECT_EQ(f.journal(), testing::journalText(f.plan(), "rolled_back"));
        } else {
            EXPECT_EQ(runApply(f), 0);
            EXPECT_EQ(f.traceLines(), installLines(f));
            expectNewReleaseInstalled(f);
            // is_symlink examines the entry itself without following it, so this holds only if the
            // link is gone, whatever became of its target.
            EXPECT_FALSE(fs::is_symlink(fs::path(f / c.link)));
        }
        // Nothing was made, moved or removed at the link's far end.
        EXPECT_EQ(testing::readBytes(keep), "outside");
        // keep.txt must be the single entry: a backup written through the link would raise the
        // count, which reading keep.txt alone would not show.
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(target)), {}), 1);
    }
}

}  // namespace
}  // namespace tolvarine
