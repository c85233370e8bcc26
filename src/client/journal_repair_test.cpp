// The way out of a corrupt journal: taken only when nothing can be lost, refused otherwise with
// the root left byte for byte as it was (the trace log, the lock file and the result record
// aside).
#include "client/journal_repair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "client/codes.h"
#include "record/journal.h"
#include "record/result_record.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"
#include "transaction/installation_lock.h"

namespace tolvarine::client {
namespace {

using testing::ReleaseFixture;

// The instant 2024-06-10 08:00:07 UTC in seconds since the epoch. The set-aside names the tests
// expect end in 20240610T080007Z, which is this value written out, so the two must change
// together.
constexpr std::int64_t Now = 1718006407;

class FixedClock : public testing::ForwardingSystem {
public:
    std::int64_t currentTime() override { return Now; }
};

// Every file under the root with its bytes, but the three a refusal may write.
std::map<Path, std::string> snapshot(const Path& root) {
    // Keyed by path, so two snapshots compare equal whatever order the directory walk gives.
    std::map<Path, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Only the last part of the path is compared, so an entry with one of these names is left
        // out at any depth.
        const auto name = entry.path().filename().string();
        if (name == ".tolvarine-helper-trace.log" || name == ".tolvarine-helper.lock" ||
            name == ".tolvarine-helper-result")
            continue;
        // A directory gets a marker instead of bytes, so that one created or removed shows up even
        // when it holds no file.
        files[entry.path().native()] =
            entry.is_regular_file() ? testing::readBytes(entry.path().native()) : "<dir>";
    }
    return files;
}

class JournalRepair : public ::testing::Test {
protected:
    // The fixture's root under the fixed clock, for the calls under test; record() reads the same
    // root back through the fixture's own installation.
    Installation installation() { return Installation(f.root(), clock); }
    ResultRecord record() const { return readResultRecord(f.installation()).record; }

    ReleaseFixture f;
    FixedClock clock;
};

TEST_F(JournalRepair, SetsARefusedJournalAsideWhenNoBackupExists) {
    // The second entry does not stand for an empty journal: it selects the branch below that
    // writes a record whose phase, "exploded", is unknown.
    for (const std::string& journal : {std::string("garbage\n"), std::string()}) {
        SCOPED_TRACE(journal.empty() ? "unknown phase" : "unparsable");
        // A root of its own for each round: the clock stands still, so a file set aside by the
        // first round would push the second one's name to the "-2" form.
        ReleaseFixture fixture;
        if (journal.empty()) fixture.writeJournal("exploded");
        else testing::writeBytes(fixture.installation().journalPath(), journal);
        // Read before the call, since nothing is left at the journal path afterwards.
        const std::string bytes = fixture.journal();
        // The temporary journal has to be moved too: the reader takes a whole one when the journal
        // itself is missing, so one left behind could come to count as the journal.
        testing::writeBytes(fixture / ".tolvarine-update.journal.tmp", "stale");
        std::string movedTo;
        const Answer answer = setJournalAside(Installation(fixture.root(), clock), movedTo);
        ASSERT_EQ(answer.code, Done) << answer.refusal.message;
        EXPECT_EQ(movedTo, ".tolvarine-update.journal.corrupt-20240610T080007Z");
        EXPECT_EQ(testing::readBytes(fixture / movedTo), bytes);
        EXPECT_EQ(testing::readBytes(fixture / ".tolvarine-update.journal.tmp.corrupt-"
                                                "20240610T080007Z"),
                  "stale");
        EXPECT_FALSE(testing::exists(fixture.installation().journalPath()));
        EXPECT_FALSE(testing::exists(fixture / ".tolvarine-update.journal.tmp"));
        EXPECT_TRUE(fixture.holdsOldRelease());
        const ResultReading written = readResultRecord(fixture.installation());
        EXPECT_EQ(written.record, (ResultRecord{"set-journal-aside", 0, "journal-set-aside", "",
                                                "", "", Now, "", ""}));
        EXPECT_EQ(fixture.traceLines().back(), "set-journal-aside: journal-set-aside, Ok");
    }
}

// A second repair in the same second keeps the first one's file.
TEST_F(JournalRepair, NeverReplacesAJournalSetAsideBefore) {
    testing::writeBytes(f.installation().journalPath(), "first\n");
    std::string first, second;
    // Both calls see the same second, so both start from the name ending in 080007Z and the second
    // has to find another.
    ASSERT_EQ(setJournalAside(installation(), first).code, Done);
    testing::writeBytes(f.installation().journalPath(), "second\n");
    ASSERT_EQ(setJournalAside(installation(), second).code, Done);
    EXPECT_EQ(second, first + "-2");
    EXPECT_EQ(testing::readBytes(f / first), "first\n");
    EXPECT_EQ(testing::readBytes(f / second), "second\n");
}

TEST_F(JournalRepair, RefusesAndChangesNothing) {
    // `code` is the answer to the caller, `recorded` the code in the result record. They differ
    // when there is nothing to repair: StateRefused is answered, but 0 is recorded.
    const struct {
        const char* what;
        std::function<void()> setup;
        int code;
        const char* reason;
        const char* step;
        int recorded;
    } cases[] = {
        {"backups present",
         [&] {
             testing::writeBytes(f.installation().journalPath(), "garbage\n");
             testing::writeBytes(f.backupPath(1), "old");
             testing::writeBytes(f / ".tolvarine-previous/0a/core.pak", "older");
         },
         10, "backups-present", "backups-present", 10},
        {"no journal", [] {}, StateRefused, "not-corrupt", "not-corrupt", 0},
        {"a journal the helper reads",
         [&] { f.writeJournal(phase::AwaitingBootOk); }, StateRefused, "not-corrupt",
         "not-corrupt", 0},
    };
    for (const auto& c : cases) {
        // The cases share one root, so the backups and the journal of the case before are cleared
        // first; otherwise "no journal" would start with the garbage of "backups present".
        testing::removePlainTree(f / ".tolvarine-previous");
        testing::removePlainTree(f.installation().journalPath());
        c.setup();
        // Taken after the setup, so that only the call itself can cause a difference.
        const auto before = snapshot(f.root());
        std::string movedTo = "untouched";
        const Answer answer = setJournalAside(installation(), movedTo);
        EXPECT_EQ(answer.code, c.code) << c.what;
        EXPECT_EQ(movedTo, "untouched") << c.what;
        EXPECT_EQ(answer.refusal.reason, c.reason) << c.what;
        EXPECT_EQ(snapshot(f.root()), before) << c.what;
        EXPECT_EQ(record().step, c.step) << c.what;
        EXPECT_EQ(record().code, c.recorded) << c.what;
    }
    // The refusal lists what must be put back first.
    testing::writeBytes(f.installation().journalPath(), "garbage\n");
    // The loop left a readable journal and no backup; now there is a corrupt one and a single
    // backup, which the message must name by directory and file.
    testing::writeBytes(f.backupPath(1), "old");
    std::string movedTo;
    const Answer listed = setJournalAside(installation(), movedTo);
    ASSERT_EQ(listed.code, 10);
    EXPECT_NE(listed.refusal.message.find("4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b/things.pak"),
              std::string::npos)
        << listed.refusal.message;
}

TEST_F(JournalRepair, WaitsForNoHelperAtWork) {
    testing::writeBytes(f.installation().journalPath(), "garbage\n");
    InstallationLock held;
    // The lock is taken by another object of this same process, and the call still has to find it
    // held.
    ASSERT_EQ(held.acquire(f.installation(), Command{"test", "test"}).code, ExitCode::Ok);
    // The wait is the helper's own 30 s; a clock that has run out makes it one try.
    class NoWait : public FixedClock {
    public:
        Result<std::optional<FileHandle>> lockFile(const Path& p, std::uint32_t) override {
            return FixedClock::lockFile(p, 0);
        }
    } noWait;
    std::string movedTo;
    const Answer answer = setJournalAside(Installation(f.root(), noWait), movedTo);
    EXPECT_EQ(answer.code, answerCode(ExitCode::Busy));
    EXPECT_EQ(answer.refusal.reason, "busy");
    EXPECT_EQ(f.journal(), "garbage\n");
    // Unlike the refusals in RefusesAndChangesNothing, a busy answer leaves no result record
    // behind.
    EXPECT_EQ(readResultRecord(f.installation()).kind, ResultReading::Kind::Missing);
}

// A lock that cannot be had for another reason than a helper at work is told apart from one.
TEST_F(JournalRepair, ALockThatFailsIsNoHelperAtWork) {
    testing::writeBytes(f.installation().journalPath(), "garbage\n");
    class NoLock : public FixedClock {
    public:
        // The Result carries an error here rather than an empty optional, and the answer must keep
        // the two apart: "lock-failed" with IoFailed, not "busy" with Busy.
        Result<std::optional<FileHandle>> lockFile(const Path&, std::uint32_t) override {
            return testing::failWith(13);
        }
    } noLock;
    std::string movedTo;
    const Answer answer = setJournalAside(Installation(f.root(), noLock), movedTo);
    EXPECT_EQ(answer.code, answerCode(ExitCode::IoFailed));
    EXPECT_EQ(answer.refusal.reason, "lock-failed");
    EXPECT_EQ(f.journal(), "garbage\n");
}

}  // namespace
}  // namespace tolvarine::client
