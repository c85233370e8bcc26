#include "boot/confirm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "boot/prepare_boot.h"
#include "boot/process_identity.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "record/journal.h"
#include "record/plan.h"
#include "record/record_writer.h"
#include "record/result_record.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"
#include "support/signed_release.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;
using testing::traceText;

// The attempt may last 120 seconds and the fake clock starts halfway, at ArmedAt + 60, so the
// deadline check passes until a test moves the clock.
constexpr std::int64_t ArmedAt = 1718006407;
constexpr std::uint64_t Deadline = ArmedAt + 120;

// The real system with a chosen clock; the process query can be made to fail or to report
// another creation time (a reused id); chosen temporary files cannot be created.
class ConfirmSystem : public testing::ForwardingSystem {
public:
    std::int64_t now = ArmedAt + 60;
    bool processGone = false;
    std::uint64_t createdShift = 0;
    Path failTemporary;
    bool failRemoval = false;

    std::int64_t currentTime() override { return now; }
    Result<void> removeTree(const Path& path) override {
        return failRemoval ? testing::failWith() : inner().removeTree(path);
    }
    ProcessQuery queryProcess(std::uint32_t pid, std::uint64_t& created, Path& image) override {
        if (processGone) return ProcessQuery::OpenFailed;
        const ProcessQuery answer = inner().queryProcess(pid, created, image);
        created += createdShift;
        return answer;
    }
    Result<FileHandle> createTemporary(const Path& path) override {
        if (path == failTemporary) return testing::failWith();
        return inner().createTemporary(path);
    }
};

// A release installed and armed by this very test process: its identity is what the journal
// records, as prepare-boot would have recorded it (confirm does not look where the image lies).
struct ArmedRelease {
    // The order matters: the release is installed, the identity, pid and deadline go into the
    // plan, and the journal is written last so that it carries them.
    ArmedRelease() {
        f.installNewRelease();
        EXPECT_TRUE(
            queryProcessIdentity(realSystem(), pid, f.plan().bootCreated, f.plan().bootImage));
        f.plan().bootPid = pid;
        f.plan().bootDeadline = Deadline;
        f.writeJournal(phase::BootAttemptActive);
    }

    Path sequenceFile() const { return f / "release.sequence"; }
    Path backupDirectory() const {
        return f.installation().backupDirectory(f.plan().transactionId);
    }

    // Confirms under the fake system.
    ExitCode run(std::uint64_t sequence = 42) {
        return confirm(f.installation(fake), sequence, pid).code;
    }

    const std::uint64_t pid = realSystem().currentProcessId();
    ReleaseFixture f;
    ConfirmSystem fake;
};

// The whole trace line of a run in which all eight checks hold. Tests compare it as text, so a
// renamed or reordered flag fails as well.
constexpr const char* AllPass =
    "confirm: phase=boot_attempt_active phaseOk=1 seqOk=1 deadlineOk=1 pidOk=1 idOk=1 "
    "createdOk=1 imageOk=1 validCurrentOk=1";

TEST(Confirm, CommitsTheSequenceAndDropsTheBackups) {
    ArmedRelease t;
    t.fake.now = static_cast<std::int64_t>(Deadline);  // the deadline's own second still counts
    ASSERT_EQ(t.run(), ExitCode::Ok);
    EXPECT_EQ(testing::readBytes(t.sequenceFile()), "42");
    EXPECT_EQ(t.f.journal(), testing::journalText(t.f.plan(), phase::Confirmed));
    // The commit drops the boot fields from the journal. That is why the second run below fails on
    // deadline, pid, creation time and image as well as on the phase.
    EXPECT_EQ(t.f.journal().find("boot"), std::string::npos);
    EXPECT_FALSE(testing::exists(t.backupDirectory()));
    // Only the transaction's own directory is removed; the parent that holds it stays.
    EXPECT_TRUE(testing::exists(t.f / ".tolvarine-previous"));
    EXPECT_TRUE(t.f.holdsNewRelease());
    EXPECT_EQ(t.f.trace(), traceText({AllPass, "confirm: OK, sequence committed"}));

    // The attempt is spent: a second confirm finds "confirmed" and changes nothing.
    const std::string journal = t.f.journal();
    EXPECT_EQ(t.run(), ExitCode::ConfirmRejected);
    EXPECT_EQ(testing::readBytes(t.sequenceFile()), "42");
    EXPECT_EQ(t.f.journal(), journal);
    EXPECT_NE(t.f.trace().find("confirm: phase=confirmed phaseOk=0 seqOk=1 deadlineOk=0 pidOk=0 "
                               "idOk=1 createdOk=0 imageOk=0 validCurrentOk=1\r\n"),
              std::string::npos);
}

TEST(Confirm, WorksWithTheRealClockAndALargeSequence) {
    ArmedRelease t;
    // The largest 64-bit number has to survive the journal, the comparison and the decimal file
    // without loss.
    t.f.plan().nextSequence = 18446744073709551615u;
    // The fixed deadline fits only the fake clock. This run uses the system's own, so the deadline
    // is set 120 seconds ahead of it and journaled again.
    t.f.plan().bootDeadline = static_cast<std::uint64_t>(realSystem().currentTime()) + 120;
    t.f.writeJournal(phase::BootAttemptActive);
    ASSERT_EQ(confirm(t.f.installation(), 18446744073709551615u, t.pid).code, ExitCode::Ok);
    EXPECT_EQ(testing::readBytes(t.sequenceFile()), "18446744073709551615");
}

TEST(Confirm, EachFailedCheckRefusesAndWritesNothing) {
    struct Case {
        const char* name;
        void (*arrange)(ArmedRelease&);
        std::uint64_t sequence;
        const char* line;
        // The first check that failed, in the order they are made.
        Step step;
    };
    const Case cases[] = {
        {"not armed", [](ArmedRelease& t) { t.f.writeJournal(phase::AwaitingBootOk); }, 42,
         "confirm: phase=awaiting_boot_ok phaseOk=0 seqOk=1 deadlineOk=0 pidOk=0 idOk=1 "
         "createdOk=0 imageOk=0 validCurrentOk=1",
         Step::ConfirmPhase},
        {"previous sequence", [](ArmedRelease&) {}, 41,
         "confirm: phase=boot_attempt_active phaseOk=1 seqOk=0 deadlineOk=1 pidOk=1 idOk=1 "
         "createdOk=1 imageOk=1 validCurrentOk=1",
         Step::ConfirmSequence},
        {"late with the previous sequence", [](ArmedRelease& t) { t.fake.now = Deadline + 1; },
         41,
         "confirm: phase=boot_attempt_active phaseOk=1 seqOk=0 deadlineOk=0 pidOk=1 idOk=1 "
         "createdOk=1 imageOk=1 validCurrentOk=1",
         Step::ConfirmSequence},
        {"one second late", [](ArmedRelease& t) { t.fake.now = Deadline + 1; }, 42,
         "confirm: phase=boot_attempt_active phaseOk=1 seqOk=1 deadlineOk=0 pidOk=1 idOk=1 "
         "createdOk=1 imageOk=1 validCurrentOk=1",
         Step::ConfirmDeadline},
        {"late, and the process gone",
         [](ArmedRelease& t) {
             t.fake.now = Deadline + 1;
             t.fake.processGone = true;
         },
         42,
         "confirm: phase=boot_attempt_active phaseOk=1 seqOk=1 deadlineOk=0 pidOk=1 idOk=0 "
         "createdOk=0 imageOk=0 validCurrentOk=1",
         Step::ConfirmDeadline},
        {"another pid in the high 32 bits",
         [](ArmedRelease& t) {
             t.f.plan().bootPid += std::uint64_t{1} << 32;
             t.f.writeJournal(phase::BootAttemptActive);
         },
         42,
         "confirm: phase=boot_attempt_active phaseOk=1 seqOk=1 deadlineOk=1 pidOk=0 idOk=1 "
         "createdOk=1 imageOk=1 validCurrentOk=1",
         Step::ConfirmPid},
        {"process gone", [](ArmedRelease& t) { t.fake.processGone = true; }, 42,
         "confirm: phase=boot_attempt_active phaseOk=1 seqOk=1 deadlineOk=1 pidOk=1 idOk=0 "
         "createdOk=0 imageOk=0 validCurrentOk=1",
         Step::ConfirmIdentity},
        {"id reused by a newer process", [](ArmedRelease& t) { t.fake.createdShift = 1; }, 42,
         "confirm: phase=boot_attempt_active phaseOk=1 seqOk=1 deadlineOk=1 pidOk=1 idOk=1 "
         "createdOk=0 imageOk=1 validCurrentOk=1",
         Step::ConfirmCreated},
        {"image differs in letter case",
         [](ArmedRelease& t) {
             std::string& image = t.f.plan().bootImage;
             const std::size_t at = image.find_last_of("abcdefghijklmnopqrstuvwxyz");
             image[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(image[at])));
             t.f.writeJournal(phase::BootAttemptActive);
         },
         42,
         "confirm: phase=boot_attempt_active phaseOk=1 seqOk=1 deadlineOk=1 pidOk=1 idOk=1 "
         "createdOk=1 imageOk=0 validCurrentOk=1",
         Step::ConfirmImage},
        {"installed file changed",
         [](ArmedRelease& t) { testing::writeBytes(t.f.installedPath(4), "tampered"); }, 42,
         "confirm: phase=boot_attempt_active phaseOk=1 seqOk=1 deadlineOk=1 pidOk=1 idOk=1 "
         "createdOk=1 imageOk=1 validCurrentOk=0",
         Step::ConfirmInstalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArmedRelease t;
        c.arrange(t);
        const std::string journal = t.f.journal();
        const Outcome refused = confirm(t.f.installation(t.fake), c.sequence, t.pid);
        EXPECT_EQ(refused.code, ExitCode::ConfirmRejected);
        EXPECT_EQ(refused.step, c.step);
        // The record that the application reads names the same step.
        EXPECT_EQ(readResultRecord(t.f.installation()).record.step, stepWord(c.step));
        EXPECT_EQ(t.f.trace(), traceText({c.line}));
        EXPECT_FALSE(testing::exists(t.sequenceFile()));
        EXPECT_EQ(t.f.journal(), journal);
        EXPECT_TRUE(testing::exists(t.f.backupPath(0)));
    }
}

TEST(Confirm, ARefusedRootIsNotReadAndNotTraced) {
    ArmedRelease t;
    testing::TempDir elsewhere;
    // The link lies outside the installation but leads to it: a root that would work if links were
    // accepted.
    const Path link = elsewhere / "root-link";
    const bool linked = testing::makeSymlink(t.f.root(), link, true);
    for (const Path& root : {t.f / "missing", link}) {
        // Where links cannot be made, the missing root is still tested.
        if (root == link && !linked) continue;
        EXPECT_EQ(confirm(Installation(root, realSystem()), 42, t.pid).code,
                  ExitCode::PathRejected);
    }
    // Had confirm gone through the link, its trace would have landed in this installation.
    EXPECT_EQ(t.f.trace(), "");
    EXPECT_FALSE(testing::exists(t.sequenceFile()));
}

TEST(Confirm, WithoutAJournalTheParseFails) {
    ReleaseFixture f;
    EXPECT_EQ(confirm(f.installation(), 42, realSystem().currentProcessId()).code,
              ExitCode::ConfirmRejected);
    // The root itself is valid here, so unlike a refused root this failure is traced. None of the
    // check flags appear, because there is no plan to check.
    EXPECT_EQ(f.trace(), traceText({"confirm: parse failed"}));
    EXPECT_FALSE(testing::exists(f / "release.sequence"));
}

TEST(Confirm, BackupsAlreadyRemovedByHandStillCommit) {
    ArmedRelease t;
    // Removing a directory that is already gone must not count as a failure or hold back the
    // commit.
    std::filesystem::remove_all(t.backupDirectory());
    EXPECT_EQ(t.run(), ExitCode::Ok);
    EXPECT_EQ(testing::readBytes(t.sequenceFile()), "42");
}

// The commit stands whatever the removal does; backups it leaves behind (or a confirm killed
// right after "confirmed") are removed by the next command, which answers as it would anyway.
TEST(Confirm, ABackupRemovalThatFailsIsTracedAndTriedAgainByTheNextCommand) {
    ArmedRelease t;
    t.fake.failRemoval = true;
    EXPECT_EQ(t.run(), ExitCode::Ok);
    const std::string removalLine = "confirm: backups not removed, path=.tolvarine-previous/" +
                                    std::string(testing::DefaultTransactionId);
    // The exit code hides the failed removal, so the extra trace line after the commit line is its
    // only sign.
    EXPECT_EQ(t.f.trace(), traceText({AllPass, "confirm: OK, sequence committed", removalLine}));
    EXPECT_EQ(t.f.journal(), testing::journalText(t.f.plan(), phase::Confirmed));
    EXPECT_TRUE(testing::exists(t.f.backupPath(0)));
    t.fake.failRemoval = false;
    // This run is refused because the journal already says "confirmed", yet the backups go: the
    // clean-up does not depend on the command's own success.
    EXPECT_EQ(t.run(), ExitCode::ConfirmRejected);
    EXPECT_FALSE(testing::exists(t.backupDirectory()));
    EXPECT_EQ(testing::readBytes(t.sequenceFile()), "42");
    EXPECT_TRUE(t.f.holdsNewRelease());
}

TEST(Confirm, TheBackupRemovalNeverFollowsALinkOutOfTheRoot) {
    for (const bool linkIsTheDirectory : {false, true}) {
        SCOPED_TRACE(linkIsTheDirectory ? "the transaction directory is a link"
                                        : "a link inside the transaction directory");
        ArmedRelease t;
        testing::TempDir outside;
        // This file is the measure: a removal that walked through the link would delete it.
        testing::writeBytes(outside / "keep.txt", "outside");
        Path link = joinPath(t.backupDirectory(), testing::native("escape"));
        if (linkIsTheDirectory) {
            // The real directory has to go first, so that the link can take its name.
            std::filesystem::remove_all(t.backupDirectory());
            link = t.backupDirectory();
        }
        if (!testing::makeSymlink(outside.path(), link, true))
            GTEST_SKIP() << "this system refuses to make a directory link";
        EXPECT_EQ(t.run(), ExitCode::Ok);
        EXPECT_EQ(testing::readBytes(outside / "keep.txt"), "outside");
        if (linkIsTheDirectory) {
            // A link in the way is not followed: the directory is left alone.
            EXPECT_TRUE(testing::exists(t.backupDirectory()));
        } else {
            // The tree goes, the link as a link (Wine cannot delete a host link to a directory,
            // so there the link alone may stay).
            for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
                EXPECT_FALSE(testing::exists(t.f.backupPath(i)));
        }
    }
}

// The release's store is put in place only once "confirmed" is journaled: a commit cut short at
// that write leaves the old keys and the old confirmed sequence, and the store to be still waits.
TEST(Confirm, TheStoreToBeIsPutInPlaceOnlyAfterConfirmedIsJournaled) {
    struct Replacements : testing::ForwardingSystem {
        using ForwardingSystem::ForwardingSystem;
        std::vector<Path> targets;
        Result<void> replaceFile(const Path& from, const Path& to) override {
            targets.push_back(to);
            return ForwardingSystem::replaceFile(from, to);
        }
    };
    const std::string product(testing::TestProduct);
    const TrustStore old{product, {testing::testKeyPair(0).publicKeyDer}, 41};
    const TrustStore toBe{product, {old.keys[0], testing::testKeyPair(1).publicKeyDer}, 42};
    for (const bool journalFails : {false, true}) {
        SCOPED_TRACE(journalFails ? "the journal write fails" : "committed");
        ArmedRelease t;
        testing::writeBytes(t.f.installation().trustPath(), trustStoreText(old));
        const Path pending = t.f.installation().pendingTrustPath();
        testing::writeBytes(pending, trustStoreText(toBe));
        if (journalFails) t.fake.failTemporary = t.f.installation().temporaryJournalPath();
        Replacements order(t.fake);
        const ExitCode code = confirm(t.f.installation(order), 42, t.pid).code;
        EXPECT_EQ(code, journalFails ? ExitCode::IoFailed : ExitCode::Ok);
        EXPECT_EQ(testing::storeNow(t.f), journalFails ? old : toBe);
        EXPECT_EQ(testing::exists(pending), journalFails);
        const auto at = [&](const Path& p) {
            return std::find(order.targets.begin(), order.targets.end(), p) - order.targets.begin();
        };
        const auto journal = at(t.f.installation().journalPath());
        const auto store = at(t.f.installation().trustPath());
        const auto end = std::ssize(order.targets);
        if (journalFails) {
            EXPECT_EQ(store, end);
        } else {
            EXPECT_LT(journal, store);
            EXPECT_LT(store, end);
        }
    }
}

// The next start finds the attempt still armed and rolls it back, and the sequence with it: a
// "42" left by a commit cut short never names the release that is no longer installed.
TEST(Confirm, AFailedWriteStopsTheCommitAndTheRollbackPutsTheSequenceBack) {
    // sequence is what the file reads after the failed confirm, afterRollback what it reads once
    // prepareBoot has run. The sequence file is written before the journal, so a failure there
    // leaves nothing, while a failed journal write leaves "42" behind.
    struct Case {
        const char* name;
        std::string_view file;
        const char* sequence;
        const char* afterRollback;
    };
    const Case cases[] = {
        {"sequence file", "release.sequence.tmp", "", ""},
        {"journal", ".tolvarine-update.journal.tmp", "42", "41"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArmedRelease t;
        // Failing the temporary file stops the write before its target is replaced, which is why
        // the journal can be compared unchanged below.
        t.fake.failTemporary = t.f / c.file;
        const std::string journal = t.f.journal();
        EXPECT_EQ(t.run(), ExitCode::IoFailed);
        EXPECT_EQ(t.f.journal(), journal);
        EXPECT_EQ(testing::readBytes(t.sequenceFile()), c.sequence);
        // The commit line is traced only after both writes succeed, so the checks' line stands
        // alone.
        EXPECT_EQ(t.f.trace(), traceText({AllPass}));
        EXPECT_TRUE(testing::exists(t.f.backupPath(0)));
        // The rollback runs without the fake system, so the injected failure no longer applies. It
        // can restore the old release only because the failed confirm kept the backups.
        EXPECT_EQ(prepareBoot(t.f.installation(), t.pid).code, ExitCode::ReentrantBootRolledBack);
        EXPECT_TRUE(t.f.holdsOldRelease());
        // A "42" goes back to "41", the sequence before this release; a file that was never
        // written still reads as empty.
        EXPECT_EQ(testing::readBytes(t.sequenceFile()), c.afterRollback);
    }
}

}  // namespace
}  // namespace tolvarine
