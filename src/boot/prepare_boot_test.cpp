/*
 * Runs prepareBoot on releases laid out by ReleaseFixture and checks the exit code, the journal,
 * the trace and which release is on disk afterwards. BootSystem stands between the code and the
 * real system, so a test picks the clock, the answer about a process and the call that fails. Many
 * tests start from a journal at awaiting_boot_ok, arm the attempt with a first call, change the
 * fake and call again. That order matters: the second call is judged against the pid, creation
 * time, image and deadline the first one put in the journal.
 */
#include "boot/prepare_boot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "boot/process_identity.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "record/journal.h"
#include "record/last_update.h"
#include "record/plan.h"
#include "record/record_reader.h"
#include "record/record_writer.h"
#include "record/result_record.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;
using testing::traceText;

// The expected trace lines spell this id out as 5128, and Pid + 1 as 5129, so those strings change
// with it.
constexpr std::uint64_t Pid = 5128;
// Compared for equality alone, so a case needs just Created + 1 to play another process that got
// the same id.
constexpr std::uint64_t Created = 133624800051234567u;
constexpr std::int64_t Now = 1718006407;

// The real system with a chosen clock, a chosen answer about every process, and journal writes or
// the journal's attribute query made to fail.
class BootSystem : public testing::ForwardingSystem {
public:
    // While unset, the clock and the process query go to the real system, so a test of a failing
    // path need not choose them.
    std::optional<std::int64_t> now;
    std::optional<ProcessQuery> process;
    std::uint64_t created = Created;
    Path image;
    Path failTemporary;
    Path failAttributes;
    bool failCopies = false;

    std::int64_t currentTime() override { return now ? *now : inner().currentTime(); }
    // Writes as much as queryProcessIdentity expects of each answer: nothing for OpenFailed and
    // TimesFailed, the creation time for ImageFailed and Exited, both outputs for Ok. The
    // parameter hides the member of the same name, hence this->created.
    ProcessQuery queryProcess(std::uint32_t pid, std::uint64_t& created, Path& out) override {
        if (!process) return inner().queryProcess(pid, created, out);
        if (*process != ProcessQuery::OpenFailed && *process != ProcessQuery::TimesFailed)
            created = this->created;
        if (*process == ProcessQuery::Ok) out = image;
        return *process;
    }
    // Fails for the one chosen path, so that a test can block the journal write while the restore
    // of the release files still succeeds.
    Result<FileHandle> createTemporary(const Path& path) override {
        if (path == failTemporary) return testing::failWith();
        return inner().createTemporary(path);
    }
    Result<void> copyFile(const Path& from, const Path& to) override {
        return failCopies ? testing::failWith(5) : inner().copyFile(from, to);
    }
    // Presence::Failed says that the question could not be answered, which is not the same as an
    // absent file.
    Attributes queryAttributes(const Path& path) override {
        if (path == failAttributes) return Attributes{Presence::Failed, false, false};
        return inner().queryAttributes(path);
    }
};

// The line is built by hand instead of through the production trace templates, so a change of
// their wording shows up as a failure.
std::string armedLine(bool identOk, const std::string& image, bool underOk, bool validOk) {
    const auto flag = [](bool b) { return b ? "1" : "0"; };
    return std::string("prepareBoot awaiting_boot_ok: identOk=") + flag(identOk) +
           " image=" + image + " underOk=" + flag(underOk) + " validCurrentOk=" + flag(validOk);
}

std::string awaitingLine(std::uint64_t pid) {
    return "prepareBoot: pid=" + std::to_string(pid) + " phase=awaiting_boot_ok";
}

// A release installed by apply and waiting for its first start; the booting process (unless a
// test says otherwise) is an executable under the root.
class PrepareBootTest : public ::testing::Test {
protected:
    // The files go in before the journal is written, because arming verifies the installed items
    // against the plan. The awaiting_boot_ok phase is what leads prepareBootFrom to
    // armBootAttempt.
    void SetUp() override {
        f.installNewRelease();
        f.writeJournal(phase::AwaitingBootOk);
        fake.now = Now;
        fake.process = ProcessQuery::Ok;
        fake.image = joinPath(f.root(), testing::native("app.exe"));
    }

    ReleaseFixture f;
    // Takes part just in the calls given f.installation(fake). A plain f.installation() in these
    // tests asks the real system, which is how a later start without the failure is played.
    BootSystem fake;
};

TEST(PrepareBoot, WithoutAJournalThereIsNothingToDo) {
    ReleaseFixture f;
    EXPECT_EQ(prepareBoot(f.installation(), Pid).code, ExitCode::Ok);
    EXPECT_EQ(f.trace(), "");
    EXPECT_FALSE(testing::exists(f.installation().journalPath()));
    // The root is used as typed, not validated: a missing one holds no journal either.
    EXPECT_EQ(prepareBoot(Installation(f / "missing", realSystem()), Pid).code, ExitCode::Ok);
}

TEST(PrepareBoot, AnUnreadableJournalIsCorrupt) {
    ReleaseFixture f;
    // A directory in the journal's place exists but cannot be read as a journal.
    testing::makeDirectories(f.installation().journalPath());
    EXPECT_EQ(prepareBoot(f.installation(), Pid).code, ExitCode::CorruptJournal);

    // A journal whose existence cannot be asked counts as one: the parse decides.
    ReleaseFixture g;
    BootSystem fake;
    fake.failAttributes = g.installation().journalPath();
    testing::UsingSystem scope(g, fake);
    EXPECT_EQ(prepareBoot(g.installation(), Pid).code, ExitCode::CorruptJournal);
    // The corrupt answer is returned before the phase line is traced, so both traces stay empty.
    EXPECT_EQ(f.trace(), "");
    EXPECT_EQ(g.trace(), "");
}

TEST(PrepareBoot, AFinishedTransactionIsLeftAloneButNotItsBackups) {
    // For rolled_back the new release is on disk although the journal says it was undone. The
    // final phase alone decides: prepareBootFrom returns Ok after its trace line and does not
    // compare files with the phase.
    for (const std::string_view finished : {phase::Confirmed, phase::RolledBack}) {
        ReleaseFixture f;
        f.installNewRelease();
        f.writeJournal(finished);
        const std::string journal = f.journal();
        EXPECT_EQ(prepareBoot(f.installation(), Pid).code, ExitCode::Ok);
        EXPECT_EQ(f.trace(), traceText({"prepareBoot: pid=5128 phase=" + std::string(finished)}));
        EXPECT_EQ(f.journal(), journal);
        EXPECT_TRUE(f.holdsNewRelease());
        // Its backups, left behind, are not.
        EXPECT_FALSE(testing::exists(f.installation().backupDirectory(f.plan().transactionId)));
    }
}

TEST_F(PrepareBootTest, ArmsTheAttemptWithADeadline120SecondsAhead) {
    ASSERT_EQ(prepareBoot(f.installation(fake), Pid).code, ExitCode::BootAttemptArmed);
    // The plan is read back and its four boot fields are replaced with the expected values, so the
    // comparison below pins those fields and the phase.
    Plan armed = f.plan();
    armed.bootPid = Pid;
    armed.bootCreated = Created;
    armed.bootImage = nativeToUtf8(fake.image);
    // 1718006407 + 120, written out so that a changed window length fails here instead of moving
    // the expectation along.
    armed.bootDeadline = 1718006527;
    EXPECT_EQ(f.journal(), testing::journalText(armed, phase::BootAttemptActive));
    EXPECT_EQ(f.trace(), traceText({awaitingLine(Pid),
                                    armedLine(true, nativeToUtf8(fake.image), true, true)}));
    EXPECT_TRUE(f.holdsNewRelease());
}

// The path changes form twice on the way: queryProcessIdentity turns the native image into UTF-8,
// and imageUnderRoot turns it back for the root check. The two bytes C3 A9 must come through
// unchanged, since a later start compares the image with the journaled one.
TEST_F(PrepareBootTest, ANonAsciiImageUnderTheRootIsArmedAndTracedAsUtf8) {
    const std::string utf8 = nativeToUtf8(f.root()) + "/Caf\xC3\xA9/app.exe";
    ASSERT_TRUE(pathFromUtf8(utf8, fake.image));
    ASSERT_EQ(prepareBoot(f.installation(fake), Pid).code, ExitCode::BootAttemptArmed);
    EXPECT_NE(f.journal().find("bootImage=" + utf8 + "\n"), std::string::npos);
    EXPECT_EQ(f.trace(), traceText({awaitingLine(Pid), armedLine(true, utf8, true, true)}));
}

TEST_F(PrepareBootTest, AllHigh64BitsOfThePidAreStored) {
    // (7 << 32) + 5128 is 30064776200. The system is asked about 5128, the low half, while the
    // journal keeps the whole number.
    const std::uint64_t pid = (std::uint64_t{7} << 32) + Pid;
    ASSERT_EQ(prepareBoot(f.installation(fake), pid).code, ExitCode::BootAttemptArmed);
    EXPECT_NE(f.journal().find("bootPid=" + std::to_string(pid) + "\n"), std::string::npos);
}

TEST_F(PrepareBootTest, AProcessWhoseImageIsOutsideTheRootIsRefused) {
    // The test program itself lies outside the temporary root.
    const std::uint64_t self = realSystem().currentProcessId();
    std::uint64_t created = 0;
    std::string image;
    ASSERT_TRUE(queryProcessIdentity(realSystem(), self, created, image));
    const std::string journal = f.journal();
    EXPECT_EQ(prepareBoot(f.installation(), self).code, ExitCode::VerifyFailed);
    EXPECT_EQ(f.trace(), traceText({awaitingLine(self), armedLine(true, image, false, true)}));
    EXPECT_EQ(f.journal(), journal);
}

// The three refusals share one exit code, so the trace line is what tells them apart. The journal
// stays as it was because armBootAttempt fills in the boot fields and advances the phase after the
// last check has passed.
TEST(PrepareBoot, EachFailedCheckRefusesAndLeavesTheJournal) {
    struct Case {
        const char* name;
        ProcessQuery process;
        bool changeInstalledFile;
        // The check line; "{image}" stands for the booting process's image path.
        std::string line;
    };
    // A failed identity query leaves the image empty, and underOk is then 0 without a look at the
    // root. ImageFailed still delivers a creation time, but that alone is no identity. In the last
    // case both process checks pass and the file verification decides.
    const Case cases[] = {
        {"no such process", ProcessQuery::OpenFailed, false,
         "prepareBoot awaiting_boot_ok: identOk=0 image= underOk=0 validCurrentOk=1"},
        {"image unreadable", ProcessQuery::ImageFailed, false,
         "prepareBoot awaiting_boot_ok: identOk=0 image= underOk=0 validCurrentOk=1"},
        {"installed file changed", ProcessQuery::Ok, true,
         "prepareBoot awaiting_boot_ok: identOk=1 image={image} underOk=1 validCurrentOk=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFixture f;
        f.installNewRelease();
        f.writeJournal(phase::AwaitingBootOk);
        if (c.changeInstalledFile) testing::writeBytes(f.installedPath(1), "tampered");
        BootSystem fake;
        fake.process = c.process;
        fake.image = joinPath(f.root(), testing::native("app.exe"));
        const std::string journal = f.journal();
        {
            // Puts the fake behind the plain f.installation() call inside this block.
            testing::UsingSystem scope(f, fake);
            EXPECT_EQ(prepareBoot(f.installation(), Pid).code, ExitCode::VerifyFailed);
        }
        std::string line = c.line;
        // The root differs for each fixture, so the table cannot hold the path itself. The 7 below
        // is the length of "{image}".
        if (const auto at = line.find("{image}"); at != std::string::npos)
            line.replace(at, 7, nativeToUtf8(fake.image));
        EXPECT_EQ(f.trace(), traceText({awaitingLine(Pid), line}));
        EXPECT_EQ(f.journal(), journal);
    }
}

TEST_F(PrepareBootTest, AJournalThatCannotBeWrittenLeavesTheAttemptUnarmed) {
    // The checks pass and the failure comes from advanceJournal, whose outcome is handed on as it
    // is. Since the new text goes to a temporary file first, the journal on disk keeps its
    // awaiting_boot_ok text, and a later start can try to arm again.
    fake.failTemporary = f.installation().journalPath() + testing::native(".tmp");
    const std::string journal = f.journal();
    EXPECT_EQ(prepareBoot(f.installation(fake), Pid).code, ExitCode::IoFailed);
    EXPECT_EQ(f.journal(), journal);
    EXPECT_TRUE(f.holdsNewRelease());
}

TEST_F(PrepareBootTest, ASecondStartFindsTheArmedAttemptAndRollsBack) {
    ASSERT_EQ(prepareBoot(f.installation(fake), Pid).code, ExitCode::BootAttemptArmed);
    // Same process, well within the window: an armed attempt is never armed twice.
    EXPECT_EQ(prepareBoot(f.installation(fake), Pid).code, ExitCode::ReentrantBootRolledBack);
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
    const std::string trace = f.trace();
    // Searched for as one block inside the trace: the arming lines come before it, and the restore
    // may add its own after it.
    const std::string expected = traceText(
        {"prepareBoot: pid=5128 phase=boot_attempt_active",
         "prepareBoot: phase already boot_attempt_active -> rolling back (re-entrant call?)",
         "restore called reason=prepareBoot-reentrant"});
    EXPECT_NE(trace.find(expected), std::string::npos) << trace;
}

// Arming and leaving a live trial alone end nothing; the rollback of the armed attempt is the
// update's ending, told again though the apply's success was seen.
TEST_F(PrepareBootTest, TheRollbackOfTheArmedAttemptEndsTheUpdate) {
    // One transaction passes through three answers: armed, left alone for Pid + 1, rolled back for
    // Pid. The stored update must equal what was written after the first two and change with the
    // third, where the flag goes back to false and the rollback details are added.
    const ResultRecord installed{"apply", 0, "done", "", "", f.plan().transactionId, Now, "", ""};
    ASSERT_TRUE(writeLastUpdate(f.installation(), {installed, true}));
    const LastUpdate seen{installed, true};
    ASSERT_EQ(prepareBoot(f.installation(fake), Pid).code, ExitCode::BootAttemptArmed);
    EXPECT_EQ(readLastUpdate(f.installation()).update, seen);
    ASSERT_EQ(prepareBoot(f.installation(fake), Pid + 1).code, ExitCode::BootAttemptInProgress);
    EXPECT_EQ(readLastUpdate(f.installation()).update, seen);
    ASSERT_EQ(prepareBoot(f.installation(fake), Pid).code, ExitCode::ReentrantBootRolledBack);
    EXPECT_EQ(readLastUpdate(f.installation()).update,
              (LastUpdate{installed, false, RolledBack{"prepare-boot", 7, "reentrant-boot", 42}}));
}

// A second copy of the application, started while the first is in its trial, must not undo the
// release under it; the first copy then confirms.
TEST_F(PrepareBootTest, ASecondStartWhileTheArmedProcessRunsChangesNothing) {
    ASSERT_EQ(prepareBoot(f.installation(fake), Pid).code, ExitCode::BootAttemptArmed);
    const std::string armed = f.journal();
    // The deadline is Now + 120 and the clock now reads the same, so the >= in bootWindowOpen
    // still holds. One second more would roll back, as the first case of the table test below
    // shows.
    fake.now = Now + BootWindowSeconds;  // the deadline's own second still counts
    const Outcome answer = prepareBoot(f.installation(fake), Pid + 1);
    EXPECT_EQ(answer.code, ExitCode::BootAttemptInProgress);
    EXPECT_EQ(f.journal(), armed);
    EXPECT_TRUE(f.holdsNewRelease());
    EXPECT_EQ(f.traceLines(),
              (std::vector<std::string>{
                  awaitingLine(Pid), armedLine(true, nativeToUtf8(fake.image), true, true),
                  "prepareBoot: pid=5129 phase=boot_attempt_active",
                  "prepareBoot: boot attempt of pid=5128 still running -> left to it, "
                  "BootAttemptInProgress"}));
    // The journal is untouched, yet the refusal is still recorded under the transaction of the
    // running attempt.
    const ResultReading record = readResultRecord(f.installation());
    ASSERT_EQ(record.kind, ResultReading::Kind::Read);
    EXPECT_EQ(record.record.code, 13);
    EXPECT_EQ(record.record.step, "boot-attempt-in-progress");
    EXPECT_EQ(record.record.transactionId, f.plan().transactionId);
}

// Whenever the armed copy can no longer confirm, or cannot be told to run, the attempt failed.
TEST(PrepareBoot, AnArmedAttemptIsRolledBackUnlessItsProcessRunsAsArmed) {
    // The caller's pid and the clock offset describe the second start; the last three fields are
    // what the system then says about the armed process.
    struct Case {
        const char* name;
        std::uint64_t caller;
        std::int64_t later;
        ProcessQuery process;
        std::uint64_t created;
        const char* image;
    };
    // Each row breaks one condition of the start that is left alone above. The first three end in
    // armedProcessRuns before the system is asked: 121 seconds is past the window, and (1 << 32) +
    // 5128 masked to 32 bits is 5128 again. In the next four the query gives no full identity, and
    // in the last two it gives one that differs from the journal.
    const Case cases[] = {
        {"past the deadline", Pid + 1, BootWindowSeconds + 1, ProcessQuery::Ok, Created, "app"},
        {"the caller is the armed process", Pid, 1, ProcessQuery::Ok, Created, "app"},
        {"the same low 32 bits", (std::uint64_t{1} << 32) + Pid, 1, ProcessQuery::Ok, Created,
         "app"},
        {"a zombie or an ended process", Pid + 1, 1, ProcessQuery::Exited, Created, "app"},
        {"gone", Pid + 1, 1, ProcessQuery::OpenFailed, Created, "app"},
        {"its state unknown", Pid + 1, 1, ProcessQuery::TimesFailed, Created, "app"},
        {"its image unreadable", Pid + 1, 1, ProcessQuery::ImageFailed, Created, "app"},
        {"another process with its id", Pid + 1, 1, ProcessQuery::Ok, Created + 1, "app"},
        {"another image", Pid + 1, 1, ProcessQuery::Ok, Created, "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFixture f;
        f.installNewRelease();
        f.writeJournal(phase::AwaitingBootOk);
        BootSystem fake;
        fake.now = Now;
        fake.process = ProcessQuery::Ok;
        fake.image = joinPath(f.root(), testing::native("app"));
        ASSERT_EQ(prepareBoot(f.installation(fake), Pid).code, ExitCode::BootAttemptArmed);
        // Changed after arming, so the journal holds the good identity and the second call meets
        // the altered one.
        fake.now = Now + c.later;
        fake.process = c.process;
        fake.created = c.created;
        fake.image = joinPath(f.root(), testing::native(c.image));
        EXPECT_EQ(prepareBoot(f.installation(fake), c.caller).code,
                  ExitCode::ReentrantBootRolledBack);
        EXPECT_TRUE(f.holdsOldRelease());
        EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
    }
}

// Such an image could be armed but never read back from the journal: the release could then be
// neither confirmed nor rolled back.
TEST_F(PrepareBootTest, AnImagePathWithALineBreakOrZeroByteIsNotUnderTheRoot) {
    // The zero byte needs the explicit length 1; without it the view would end before the byte and
    // be empty.
    for (const std::string_view cut : {std::string_view("\n"), std::string_view("\r"),
                                       std::string_view("\0", 1)}) {
        SCOPED_TRACE(static_cast<int>(cut.front()));
        fake.image = f.root() + testing::native("/bin" + std::string(cut) + "x/app.exe");
        const std::string journal = f.journal();
        {
            EXPECT_EQ(prepareBoot(f.installation(fake), Pid).code, ExitCode::VerifyFailed);
        }
        EXPECT_EQ(f.journal(), journal);
        Plan back;
        // The refused start must leave a journal that still parses, so that a later start can go
        // on from it.
        EXPECT_TRUE(
            parsePlan(realSystem(), f.installation().journalPath(), back, ParseMode::Journal));
    }
}

TEST_F(PrepareBootTest, AnUnfinishedReentrantRollbackAnswersIoFailedAndIsTriedAgain) {
    {
        ASSERT_EQ(prepareBoot(f.installation(fake), Pid).code, ExitCode::BootAttemptArmed);
        // Set after arming, so that the rollback is what fails. The journal has moved to
        // rolling_back by then, while the new files are still in place.
        fake.failCopies = true;
        EXPECT_EQ(prepareBoot(f.installation(fake), Pid).code, ExitCode::IoFailed);
    }
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RollingBack));
    EXPECT_TRUE(f.holdsNewRelease());
    // Answers Ok and not ReentrantBootRolledBack: at rolling_back the journal goes to
    // recoverJournal, which finishes the work under its own exit code.
    EXPECT_EQ(prepareBoot(f.installation(), Pid).code, ExitCode::Ok);
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
}

// Every file goes back, but no journal write lands: the rollback is not done until recorded, so
// the attempt stays armed and the next start rolls back again.
TEST_F(PrepareBootTest, AReentrantRollbackThatCannotBeRecordedAnswersIoFailed) {
    {
        ASSERT_EQ(prepareBoot(f.installation(fake), Pid).code, ExitCode::BootAttemptArmed);
        const std::string armed = f.journal();
        // Set after arming, which needs a journal write of its own.
        fake.failTemporary = f.installation().temporaryJournalPath();
        EXPECT_EQ(prepareBoot(f.installation(fake), Pid).code, ExitCode::IoFailed);
        EXPECT_EQ(f.journal(), armed);
    }
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(f.traceLines().back(), "restore: rolled_back not recorded, step=create");
    // The phase is still boot_attempt_active, so this start takes the re-entrant path again. The
    // old files are already back, hence the rollback must also succeed when run over a restored
    // release.
    EXPECT_EQ(prepareBoot(f.installation(), Pid).code, ExitCode::ReentrantBootRolledBack);
    EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
}

TEST(PrepareBoot, AnInterruptedApplyIsHandedToRecover) {
    struct Case {
        std::string_view phase;
        bool moved;
        ExitCode expected;
    };
    // At prepared the old files are still in place, so the new release is not installed for that
    // row. The last word is misspelled on purpose: an unknown phase goes to recovery as well,
    // which answers CorruptJournal.
    const Case cases[] = {
        {phase::Prepared, false, ExitCode::Ok},
        {phase::StagedMovedToCurrent, true, ExitCode::Ok},
        {phase::RollingBack, true, ExitCode::Ok},
        {"staged_moved_to_curent", true, ExitCode::CorruptJournal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        ReleaseFixture f;
        if (c.moved) f.installNewRelease();
        f.writeJournal(c.phase);
        EXPECT_EQ(prepareBoot(f.installation(), Pid).code, c.expected);
        const std::string phaseText(c.phase);
        const std::string head = traceText(
            {"prepareBoot: pid=5128 phase=" + phaseText, "recover: phase=" + phaseText});
        // A recovery that succeeds adds lines after these two, so just the start is compared here.
        EXPECT_EQ(f.trace().substr(0, head.size()), head);
        if (c.expected == ExitCode::Ok) {
            EXPECT_TRUE(f.holdsOldRelease());
            EXPECT_EQ(f.journal(), testing::journalText(f.plan(), phase::RolledBack));
        } else {
            // For the unknown phase the two lines are the whole trace and the journal keeps its
            // word, so the files are not guessed at.
            EXPECT_EQ(f.trace(), head);
            EXPECT_EQ(f.journal(), testing::journalText(f.plan(), c.phase));
        }
    }
}

}  // namespace
}  // namespace tolvarine
