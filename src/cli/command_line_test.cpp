/*
 * Checks the way from an argument vector to a command, and from a command to its answer and result
 * record. The reading tests look at the variant readCommandLine returns and need no files. The two
 * table tests give runCommand a fresh release fixture per case and a RecordSystem that fixes the
 * clock and the booting process and fails chosen operations. One table compares the result record
 * and the tree with those before the run; the other runs through a LockWatch and expects no
 * unlocked write. In both, setup must end before the snapshot or the watch is taken.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "boot/prepare_boot.h"
#include "boot/process_identity.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "record/result_record.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/lock_watch.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::native;

// Puts a program name in front, so the first word of the list lands at index 1, where
// readCommandLine looks for the command. The total is then even exactly when the options after the
// command come in pairs.
std::vector<NativeString> words(std::initializer_list<std::string_view> list) {
    std::vector<NativeString> out{native("tolvarine-helper")};
    for (std::string_view w : list) out.push_back(native(w));
    return out;
}

bool isUsageError(const CommandLine& c) { return std::holds_alternative<UsageErrorCommand>(c); }

// The rows fail at different stages. An odd word count, a name without "--" or a repeated name
// stops readOptions. A missing or empty "--root" stops the reader before it looks at the command.
// After that the number of options must fit the command, and then the required names must be
// there: "confirm" with "--other" has the right count of three and is still refused, because
// "--pid" is not found.
TEST(ReadCommandLine, RefusesMalformedCommandLines) {
    const std::vector<std::vector<NativeString>> refused = {
        {},
        {native("tolvarine-helper")},
        words({"recover"}),
        words({"recover", "--root"}),
        words({"recover", "--root", "r", "--root", "r"}),
        words({"recover", "root", "r"}),
        words({"recover", "-", "r"}),
        words({"recover", "--root", ""}),
        words({"recover", "--Root", "r"}),
        words({"recover", "--root", "r", "--pid", "1"}),
        words({"Recover", "--root", "r"}),
        words({"RECOVER", "--root", "r"}),
        words({"prepare-boot", "--root", "r", "--sequence", "1"}),
        words({"prepare-boot", "--root", "r"}),
        words({"prepare-boot", "--pid", "1", "--sequence", "1"}),
        words({"confirm", "--root", "r", "--sequence", "1", "--pid", "1", "--pid", "1"}),
        words({"confirm", "--root", "r", "--sequence", "1", "--other", "1"}),
        words({"apply", "--root", "r", "--plan", "p", "--wait-pid", "1"}),
        words({"apply", "--root", "r", "--plan", "", "--wait-pid", "1", "--timeout-ms", "5"}),
        words({"apply", "--root", "r", "--plan", "p", "--wait-pid", "1", "--timeout-ms", "5",
               "--restart", "x", "--extra", "y"}),
        words({"unknown", "--root", "r"}),
        words({"--root", "r"}),
    };
    for (const auto& argv : refused) EXPECT_TRUE(isUsageError(readCommandLine(argv)));
}

// Leading zeros are fine, but signs, spaces, a point, a hex prefix and bytes outside ASCII are
// not. The limit is that of 64 bits: 18446744073709551615 is accepted, and one more is refused
// instead of wrapping to 0. The empty text is refused by lookupText before any number is parsed.
TEST(ReadCommandLine, NumericOptionsAreStrictUnsignedDecimal) {
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"7", true},     {"007", true},   {"0", true},  {"18446744073709551615", true},
        {"+7", false},   {" 7", false},   {"7 ", false}, {"7.0", false},
        {"0x7", false},  {"", false},     {"18446744073709551616", false},
        {"-1", false},   {"\xd9\xa1", false},
    };
    for (const auto& [text, accepted] : cases) {
        const CommandLine c =
            readCommandLine(words({"prepare-boot", "--root", "r", "--pid", text}));
        EXPECT_EQ(!isUsageError(c), accepted) << text;
    }
    // The same command with its options the other way round: they go into a map, so their order on
    // the command line does not matter. The largest value must arrive whole, not merely be
    // accepted.
    const CommandLine max = readCommandLine(words({"prepare-boot", "--pid", "18446744073709551615",
                                               "--root", "r"}));
    ASSERT_TRUE(std::holds_alternative<PrepareBootCommand>(max));
    EXPECT_EQ(std::get<PrepareBootCommand>(max).pid, UINT64_MAX);
}

TEST(ReadCommandLine, ReadsEachCommandWithItsArguments) {
    // Words are checked for "--" only where a name stands, at even indexes from 2 on, so a value
    // may begin with "--" and contain a space.
    const CommandLine recover = readCommandLine(words({"recover", "--root", "--odd root"}));
    ASSERT_TRUE(std::holds_alternative<RecoverCommand>(recover));
    EXPECT_EQ(std::get<RecoverCommand>(recover).root, native("--odd root"));

    // "042" must become 42: a leading zero does not switch to octal, which would give 34.
    const CommandLine confirm =
        readCommandLine(words({"confirm", "--pid", "9", "--sequence", "042", "--root", "r"}));
    ASSERT_TRUE(std::holds_alternative<ConfirmCommand>(confirm));
    EXPECT_EQ(std::get<ConfirmCommand>(confirm).sequence, 42u);
    EXPECT_EQ(std::get<ConfirmCommand>(confirm).pid, 9u);

    // The reader checks the form of the numbers and not their sense: a process id of 0 and a
    // timeout of 300001 both pass through unchanged, to be judged by the operation.
    const CommandLine apply = readCommandLine(words(
        {"apply", "--timeout-ms", "300001", "--plan", "p", "--root", "r", "--wait-pid", "0"}));
    ASSERT_TRUE(std::holds_alternative<ApplyCommand>(apply));
    const auto& a = std::get<ApplyCommand>(apply);
    EXPECT_EQ(a.root, native("r"));
    EXPECT_EQ(a.plan, native("p"));
    EXPECT_EQ(a.waitPid, 0u);
    EXPECT_EQ(a.timeoutMs, 300001u);
    EXPECT_FALSE(a.restart.has_value());
}

// An apply command takes four or five options. The reader looks up "--restart" directly in the
// map, not through lookupText, and so keeps an empty value: no option gives an unset optional, an
// empty one gives an optional that holds an empty path.
TEST(ReadCommandLine, RestartOptionIsOptionalAndMayBeEmpty) {
    const std::vector<std::string_view> base = {"apply",      "--root", "r", "--plan", "p",
                                                "--wait-pid", "1",      "--timeout-ms", "5"};
    // std::get throws when the variant holds another command, so a line that is refused fails the
    // test here and needs no check of its own.
    auto withFifth = [&](std::string_view name, std::string_view value) {
        std::vector<std::string_view> list = base;
        list.push_back(name);
        list.push_back(value);
        std::vector<NativeString> argv{native("h")};
        for (auto w : list) argv.push_back(native(w));
        return std::get<ApplyCommand>(readCommandLine(argv));
    };
    EXPECT_EQ(withFifth("--restart", "app").restart, std::optional<Path>(native("app")));
    EXPECT_EQ(withFifth("--restart", "").restart, std::optional<Path>(native("")));
    // Five options are within the count for apply and the four required ones are present, so a
    // fifth of another name still gives an ApplyCommand, with its restart unset.
    EXPECT_FALSE(withFifth("--other", "x").restart.has_value());
}

// The answer carries why: the step, the item, and the system's own words for its error.
TEST(RunCommand, AnswersWhyTheCommandEndedAsItDid) {
    // Without "--root" the words become a UsageErrorCommand, which runCommand answers by itself,
    // without making an Installation.
    EXPECT_EQ(runCommand(readCommandLine(words({"recover"})), realSystem()).step,
              Step::CommandLine);
    // The journal stands in the middle of a rollback, so recover has to carry on restoring the old
    // files and runs into the blocked copy of the first item.
    testing::ReleaseFixture f;
    f.installNewRelease();
    f.writeJournal("rolling_back");
    // A directory where the rollback copies the old file refuses the backup's copy.
    testing::makeDirectories(restoreCopyPathFor(f.installedPath(0)) + native("/keep"));
    const Outcome outcome = runCommand(RecoverCommand{f.root()}, realSystem());
    EXPECT_EQ(outcome.code, ExitCode::IoFailed);
    EXPECT_EQ(outcome.step, Step::RestoreItem);
    EXPECT_EQ(outcome.item, "core.pak");
    // The number comes from the real system and differs between platforms, so the test asks only
    // that one was kept.
    EXPECT_NE(outcome.errorNumber(), 0u);
    EXPECT_EQ(outcome.path, displayedPath(f.installedPath(0)));
}

// The time that RecordSystem gives to whatever asks for it, so that the time in an expected record
// can be written down beforehand.
constexpr std::int64_t Now = 1718006407;
// The one process id that RecordSystem answers for by itself. Queries for other ids go to the real
// system, which the case with an image outside the root relies on.
constexpr std::uint64_t BootPid = 5128;

// A fixed clock, a booting process that runs the root's "app", and chosen failures: the move of a
// staged file onto `failMoveTo`, the restart's start, and the result record's own write.
class RecordSystem : public testing::ForwardingSystem {
public:
    // The image reported for BootPid. The tests set it to a file under the fixture's root before a
    // command runs, since prepare-boot answers VerifyFailed for an image outside it.
    Path app;
    Path failMoveTo;
    bool failRecord = false;
    bool failStart = false;

    std::int64_t currentTime() override { return Now; }
    // The creation time and the image are the same at every query for BootPid, so the prepare-boot
    // that arms and the confirm that follows see one and the same process, not a later one that
    // reuses its id.
    ProcessQuery queryProcess(std::uint32_t pid, std::uint64_t& created, Path& image) override {
        if (pid != BootPid) return ForwardingSystem::queryProcess(pid, created, image);
        created = 7;
        image = app;
        return ProcessQuery::Ok;
    }
    // The failure is chosen by destination, whatever the source. Both ways of moving a file check
    // it, this one and moveHeldFile, so a case does not depend on which of them the operation
    // uses.
    Result<void> moveFile(const Path& from, const Path& to) override {
        return to == failMoveTo ? testing::failWith(28) : ForwardingSystem::moveFile(from, to);
    }
    Result<void> moveHeldFile(FileHandle file, const Path& from, const Path& to) override {
        return to == failMoveTo ? testing::failWith(28)
                                : ForwardingSystem::moveHeldFile(file, from, to);
    }
    Result<std::uint32_t> startProcess(const Path& exe, const Path& dir) override {
        if (!failStart) return ForwardingSystem::startProcess(exe, dir);
        return testing::failWith(8);
    }
    // The record goes to a temporary file before it gets its own name, so refusing that temporary
    // makes the record's write fail. Other temporaries, such as those for the journal, are still
    // made.
    Result<FileHandle> createTemporary(const Path& path) override {
        if (failRecord && path == temporaryPathFor(record)) return testing::failWith(30);
        return ForwardingSystem::createTemporary(path);
    }
    // Where the result record lies. It must be set before a command runs with failRecord on, or
    // the comparison in createTemporary does not recognise the record's temporary.
    Path record;
};

// An apply that waits for an unused process id, so that there is nothing to wait for, and that
// asks for no restart. Cases that need a restart or another root change the returned copy.
ApplyCommand applyOf(const testing::ReleaseFixture& f, Path plan, std::uint64_t timeoutMs = 1000) {
    return {f.root(), std::move(plan), testing::UnusedPid, timeoutMs, std::nullopt};
}

// What each command leaves in the result record, by the answer it gave. The record is the
// command's Outcome as it was seen; a command that took no lock leaves none.
TEST(RunCommand, LeavesItsOutcomeInTheResultRecord) {
    using Fixture = testing::ReleaseFixture;
    const std::string tx(testing::DefaultTransactionId);
    // Asked of the real system, because the wording of an error differs by platform and locale.
    // RecordSystem fails its moves with the same number, 28, so the record must hold this text.
    const std::string noSpace = realSystem().errorText(SystemError::native(28));
    struct Case {
        const char* name;
        std::function<void(Fixture&, RecordSystem&)> setUp;
        std::function<CommandLine(const Fixture&)> command;
        ExitCode code;
        /// The record expected: command, step, item, error, transaction, and how its path ends
        /// (under this run's own directory); none when unset.
        std::optional<ResultRecord> record;
        /// The root must be as it was, apart from the helper's log, lock and record.
        bool unchanged;
        /// The path the record names (UTF-8); none when unset.
        std::function<std::string(const Fixture&)> path = nullptr;
    };
    // Returns a function instead of a path, because the table is built before any fixture exists:
    // the root is known only once the loop has made the fixture for the case.
    const auto at = [](const char* name) {
        return [name](const Fixture& f) { return displayedPath(f / name); };
    };
    const auto none = [](Fixture&, RecordSystem&) {};
    const auto installed = [](const char* phase) {
        return [phase](Fixture& f, RecordSystem&) {
            f.installNewRelease();
            f.writeJournal(phase);
        };
    };
    // Runs a real prepare-boot, so a confirm case starts with an armed attempt and with the record
    // that prepare-boot left. ASSERT_ leaves only this lambda when it fails; the loop then goes on
    // and its later checks fail as well.
    const auto armed = [installed](Fixture& f, RecordSystem& s) {
        installed("awaiting_boot_ok")(f, s);
        ASSERT_EQ(prepareBoot(f.installation(s), BootPid).code, ExitCode::BootAttemptArmed);
        ASSERT_TRUE(testing::exists(f.installation().resultRecordPath()));
    };
    // The process is the one that was armed, so the sequence alone decides: 42 is accepted and 41
    // is refused at the step "confirm-sequence".
    const auto confirmOf = [](std::uint64_t sequence) {
        return [sequence](const Fixture& f) -> CommandLine {
            return ConfirmCommand{f.root(), sequence, BootPid};
        };
    };
    // Builds an expected record with the fixed time and the last two fields empty. A case that
    // expects a path adds it through about(), which gives only its end, or through Case::path,
    // which gives it whole.
    const auto rec = [](const char* command, ExitCode code, const char* step, std::string item,
                        std::string error, std::string id) {
        return ResultRecord{command, static_cast<int>(code), step, std::move(item),
                            std::move(error), std::move(id), Now, "", ""};
    };
    // The end of the recorded path, written with '/': the record has the system's separator.
    const auto about = [](ResultRecord r, std::string pathEnd) {
        for (char& c : pathEnd)
            if (c == '/') c = static_cast<char>(NativeStyle::preferred);
        r.path = std::move(pathEnd);
        return r;
    };
    // Three things are checked for a row: the exit code, the record and, where `unchanged` is
    // true, the tree. A row with `unchanged` false does not claim what the files look like
    // afterwards; it only skips that comparison.
    const Case cases[] = {
        {"apply installs", none,
         [](const Fixture& f) -> CommandLine { return applyOf(f, f.planPath()); }, ExitCode::Ok,
         rec("apply", ExitCode::Ok, "done", "", "", tx), false},
        {"apply whose restart is refused", none,
         [](const Fixture& f) -> CommandLine {
             // The file named does not exist under the root, so the answer is PathRejected at the
             // step "restart-path". The record still carries the transaction id, which the plan
             // outside the root further down does not get.
             ApplyCommand c = applyOf(f, f.planPath());
             c.restart = f / "no-such-app";
             return c;
         },
         ExitCode::PathRejected, rec("apply", ExitCode::PathRejected, "restart-path", "", "", tx),
         false, at("no-such-app")},
        {"apply whose restart does not start, recorded again after the lock went",
         [](Fixture&, RecordSystem& s) { s.failStart = true; },
         [](const Fixture& f) -> CommandLine {
             // Here the file exists, written by the loop as RecordSystem::app, so the restart gets
             // past the path check and fails where the process is started, with the text of error
             // 8.
             ApplyCommand c = applyOf(f, f.planPath());
             c.restart = f / "app";
             return c;
         },
         ExitCode::IoFailed,
         rec("apply", ExitCode::IoFailed, "restart-start", "",
             realSystem().errorText(SystemError::native(8)), tx),
         false, at("app")},
        {"apply with a plan outside the root", none,
         [](const Fixture& f) -> CommandLine {
             // The plan lies beside the root, not in it. It is refused for its path at the step
             // "plan-path", so the record is expected to have no transaction id.
             return applyOf(f, parentPath(f.root()) + native("/elsewhere.plan"));
         },
         ExitCode::PathRejected,
         about(rec("apply", ExitCode::PathRejected, "plan-path", "", "", ""), "/elsewhere.plan"),
         true},
        {"apply with a staged file of another digest",
         [](Fixture& f, RecordSystem&) {
             // Keeps the size that the plan gives and changes the bytes alone, so that the digest
             // has to find the difference and a comparison of sizes cannot.
             testing::writeBytes(f.stagedPath(2), std::string(f.plan().items[2].size, 'x'));
         },
         [](const Fixture& f) -> CommandLine { return applyOf(f, f.planPath()); },
         ExitCode::VerifyFailed,
         about(rec("apply", ExitCode::VerifyFailed, "item-digest", "media.pak", "", tx),
               "/media.pak"),
         true},
        {"apply whose wait is refused", none,
         [](const Fixture& f) -> CommandLine { return applyOf(f, f.planPath(), 0); },
         ExitCode::WaitFailed, rec("apply", ExitCode::WaitFailed, "wait-for-exit", "", "", tx),
         true},
        {"apply whose move fails, rolled back",
         [](Fixture& f, RecordSystem& s) { s.failMoveTo = f.installedPath(1); },
         [](const Fixture& f) -> CommandLine { return applyOf(f, f.planPath()); },
         ExitCode::IoFailed, rec("apply", ExitCode::IoFailed, "move-staged-to-current",
                                 "things.pak", noSpace, tx),
         false,
         [](const Fixture& f) {
             // The move is made to fail by its destination, but the record names its source, the
             // staged file. The path is worked out from the plan's second item, the one the record
             // calls "things.pak".
             Path staged;
             EXPECT_TRUE(f.installation().itemPath(f.plan().items[1].stagedPath, staged));
             return displayedPath(staged);
         }},
        {"apply under a root that is no directory", none,
         [](const Fixture& f) -> CommandLine {
             // With no directory to hold a lock or a record, the command leaves neither. The
             // comparisons below still look at the fixture's real root, which must stay as it was.
             ApplyCommand c = applyOf(f, f.planPath());
             c.root = f.root() + native("/missing");
             return c;
         },
         ExitCode::PathRejected, std::nullopt, true},
        {"prepare-boot arms", installed("awaiting_boot_ok"),
         [](const Fixture& f) -> CommandLine { return PrepareBootCommand{f.root(), BootPid}; },
         ExitCode::BootAttemptArmed,
         rec("prepare-boot", ExitCode::BootAttemptArmed, "boot-armed", "", "", tx), false},
        {"prepare-boot of an executable outside the root", installed("awaiting_boot_ok"),
         [](const Fixture& f) -> CommandLine {
             // The test program itself stands in for the booting process: it is running, and its
             // executable lies outside the fixture's root.
             return PrepareBootCommand{f.root(), realSystem().currentProcessId()};
         },
         ExitCode::VerifyFailed,
         rec("prepare-boot", ExitCode::VerifyFailed, "image-outside-root", "", "", tx), true,
         [](const Fixture&) {
             // Where the test program lies cannot be known beforehand, so the expected path is
             // asked for through queryProcessIdentity.
             std::uint64_t created = 0;
             std::string image;
             EXPECT_TRUE(queryProcessIdentity(realSystem(), realSystem().currentProcessId(),
                                              created, image));
             return image;
         }},
        {"confirm commits", armed, confirmOf(42), ExitCode::Ok,
         rec("confirm", ExitCode::Ok, "done", "", "", tx), false},
        {"confirm of another sequence", armed, confirmOf(41), ExitCode::ConfirmRejected,
         rec("confirm", ExitCode::ConfirmRejected, "confirm-sequence", "", "", tx), true},
        {"recover rolls back", installed("staged_moved_to_current"),
         [](const Fixture& f) -> CommandLine { return RecoverCommand{f.root()}; }, ExitCode::Ok,
         rec("recover", ExitCode::Ok, "done", "", "", tx), false},
        {"recover with nothing to do takes no lock",
         [](Fixture& f, RecordSystem&) { f.writeJournal("confirmed"); },
         [](const Fixture& f) -> CommandLine { return RecoverCommand{f.root()}; }, ExitCode::Ok,
         std::nullopt, true},
        {"recover whose record cannot be written",
         [installed](Fixture& f, RecordSystem& s) {
             // The rollback is done and answered with Ok although its record fails: a record that
             // cannot be written does not change the exit code.
             installed("staged_moved_to_current")(f, s);
             s.failRecord = true;
         },
         [](const Fixture& f) -> CommandLine { return RecoverCommand{f.root()}; }, ExitCode::Ok,
         std::nullopt, false},
    };
    // Each case gets its own fixture and system, so files, records and chosen failures do not
    // carry over to the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        RecordSystem system;
        system.app = f / "app";
        system.record = f.installation().resultRecordPath();
        // Written before the snapshot below, so the file belongs to both trees and does not count
        // as a change.
        testing::writeBytes(system.app, "the application");
        c.setUp(f, system);
        // Read after the setup: the confirm cases already have prepare-boot's record at this
        // point, and the cases that expect no record compare against this reading.
        const ResultReading before = readResultRecord(f.installation());
        const auto files = testing::treeWithoutHelperFiles(f.root());
        EXPECT_EQ(runCommand(c.command(f), system).code, c.code);
        const ResultReading after = readResultRecord(f.installation());
        if (c.unchanged) {
            EXPECT_EQ(testing::treeWithoutHelperFiles(f.root()), files);
        }
        // Where no record is expected the old reading must still hold, whether that was a missing
        // file or an earlier record.
        if (!c.record) {
            EXPECT_EQ(after.kind, before.kind);
            EXPECT_EQ(after.record, before.record);
            continue;
        }
        ASSERT_EQ(after.kind, ResultReading::Kind::Read);
        ResultRecord expected = *c.record;
        // A path from Case::path must match whole. Otherwise, if the recorded path ends as
        // expected, for example in "/elsewhere.plan", the whole recorded path is taken over, since
        // the directory before it differs from run to run. If it does not end so, `expected` keeps
        // the short form and the comparison below fails, showing both.
        if (c.path) expected.path = c.path(f);
        else if (!expected.path.empty() && after.record.path.ends_with(expected.path))
            expected.path = after.record.path;
        EXPECT_EQ(after.record, expected);
    }
}

// Whatever a command writes under the root, the result record last, it writes holding the
// installation lock; apply lets go only for its restart, and takes the lock again to record a
// start that failed.
TEST(RunCommand, WritesOnlyUnderTheLock) {
    using Fixture = testing::ReleaseFixture;
    struct Case {
        const char* name;
        /// The journal the release is installed with ("armed": by prepare-boot); none: not
        /// installed.
        const char* phase;
        bool failStart;
        std::function<CommandLine(const Fixture&)> command;
        ExitCode code;
    };
    // Unlike the first row's apply, this one asks for a restart, so that letting go of the lock
    // and taking it again are part of what is watched.
    const auto apply = [](const Fixture& f) -> CommandLine {
        ApplyCommand c = applyOf(f, f.planPath());
        c.restart = f / "app";
        return c;
    };
    // Used by two rows with different outcomes: on a journal that awaits its boot it arms the
    // attempt, and on one that is already armed it finds a second boot of the same release and
    // rolls back.
    const auto prepare = [](const Fixture& f) -> CommandLine {
        return PrepareBootCommand{f.root(), BootPid};
    };
    const Case cases[] = {
        {"apply", nullptr, false, [](const Fixture& f) -> CommandLine {
             return applyOf(f, f.planPath());
         }, ExitCode::Ok},
        {"apply whose restart does not start", nullptr, true, apply, ExitCode::IoFailed},
        {"prepare-boot arms", "awaiting_boot_ok", false, prepare, ExitCode::BootAttemptArmed},
        {"prepare-boot rolls back", "armed", false, prepare,
         ExitCode::ReentrantBootRolledBack},
        {"confirm commits", "armed", false,
         [](const Fixture& f) -> CommandLine { return ConfirmCommand{f.root(), 42, BootPid}; },
         ExitCode::Ok},
        {"recover rolls back", "staged_moved_to_current", false,
         [](const Fixture& f) -> CommandLine { return RecoverCommand{f.root()}; }, ExitCode::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        RecordSystem system;
        system.app = f / "app";
        system.failStart = c.failStart;
        testing::writeBytes(system.app, "the application");
        if (c.phase) {
            f.installNewRelease();
            // "armed" is a word of this table, not a journal phase. Such a case starts as
            // "awaiting_boot_ok" and is then armed by a real prepare-boot.
            const bool armed = std::string_view(c.phase) == "armed";
            f.writeJournal(armed ? "awaiting_boot_ok" : c.phase);
            if (armed) {
                ASSERT_EQ(prepareBoot(f.installation(system), BootPid).code,
                          ExitCode::BootAttemptArmed);
            }
        }
        // Made after the setup, and only the command under test goes through it, so what the
        // fixture and the arming prepare-boot wrote is not counted.
        testing::LockWatch watch(f.root(), system);
        EXPECT_EQ(runCommand(c.command(f), watch).code, c.code);
        // Comparing with an empty list, not testing for emptiness, makes a failure print the
        // writes that were made without the lock.
        EXPECT_EQ(watch.unlockedWrites(), std::vector<std::string>{});
        const ResultReading record = readResultRecord(f.installation());
        ASSERT_EQ(record.kind, ResultReading::Kind::Read);
        // An armed case already has prepare-boot's record, so reading one is not enough: its code
        // must be that of this run. For the restart that does not start, it is the code recorded
        // after the lock was taken again.
        EXPECT_EQ(record.record.code, static_cast<int>(c.code));
    }
}

}  // namespace
}  // namespace tolvarine
