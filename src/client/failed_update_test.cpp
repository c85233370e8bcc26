// The failed update told at each start until acknowledged: read with no lock, marked under it.
#include "client/failed_update.h"

#include <gtest/gtest.h>

#include "record/last_update.h"
#include "support/files.h"
#include "support/lock_watch.h"
#include "support/release_fixture.h"

namespace tolvarine::client {
namespace {

// Counts every lock taken and every write, locked or not, on top of LockWatch's notes.
class Counting : public testing::LockWatch {
public:
    using LockWatch::LockWatch;
    Result<std::optional<FileHandle>> lockFile(const Path& p, std::uint32_t ms) override {
        ++locks;
        return LockWatch::lockFile(p, ms);
    }
    Result<void> replaceFile(const Path& from, const Path& to) override {
        ++writes;
        return LockWatch::replaceFile(from, to);
    }
    int locks = 0;
    int writes = 0;
};

ResultRecord applyRecord(int code, std::string step) {
    return {"apply", code, std::move(step), "media.pak", "", "0123456789abcdef0123456789abcdef",
            1718006407, "", ""};
}

class FailedUpdate : public ::testing::Test {
protected:
    // Goes through the fixture's own installation, so preparing a record does not reach the counts
    // of a Counting watch.
    void write(const ResultRecord& record, bool seen) {
        ASSERT_TRUE(writeLastUpdate(f.installation(), {record, seen}));
    }
    testing::ReleaseFixture f;
};

TEST_F(FailedUpdate, IsToldAtEachStartUntilAcknowledged) {
    const ResultRecord failed = applyRecord(5, "item-digest");
    write(failed, false);
    for (int start = 0; start < 2; ++start)
        EXPECT_EQ(unseenEnding(f.installation()), (UpdateEnding{failed, true}));
    Counting watch(f.root());
    const Answer acknowledged = acknowledgeUpdate(Installation(f.root(), watch), failed);
    EXPECT_EQ(acknowledged.code, Done) << acknowledged.refusal.message;
    EXPECT_EQ(watch.writes, 1);
    EXPECT_TRUE(watch.unlockedWrites().empty());
    EXPECT_EQ(unseenEnding(f.installation()), std::nullopt);
    const LastUpdateReading reading = readLastUpdate(f.installation());
    EXPECT_EQ(reading.update, (LastUpdate{failed, true}));
    EXPECT_EQ(acknowledgeUpdate(f.installation(), failed).code, Done);
}

// Reading takes no lock and writes nothing, whatever lies there; a success is told too, as no
// failure.
TEST_F(FailedUpdate, ReadingTakesNoLockAndWritesNothing) {
    const ResultRecord installed = applyRecord(0, "done");
    const struct {
        const char* what;
        std::optional<std::string> bytes;
        std::optional<UpdateEnding> told;
    } cases[] = {
        {"no record", std::nullopt, std::nullopt},
        {"success", lastUpdateText({installed, false}), UpdateEnding{installed, false}},
        {"seen", lastUpdateText({applyRecord(6, "move-staged-to-current"), true}), std::nullopt},
        {"unreadable", "tolvarine-helper-result/v1\nseen=2\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const Path file = f.installation().lastUpdatePath();
        if (c.bytes) testing::writeBytes(file, *c.bytes);
        else testing::removePlainTree(file);
        Counting watch(f.root());
        EXPECT_EQ(unseenEnding(Installation(f.root(), watch)), c.told) << c.what;
        EXPECT_EQ(watch.locks, 0) << c.what;
        EXPECT_EQ(watch.writes, 0) << c.what;
        EXPECT_EQ(testing::exists(file), c.bytes.has_value()) << c.what;
        if (c.bytes) {
            EXPECT_EQ(testing::readBytes(file), *c.bytes) << c.what;
        }
    }
}

// After a rollback the ending is the rollback's: a failure, told again even after the apply's
// success was seen. Acknowledging the success shown before it marks nothing; acknowledging the
// rollback keeps it in the record.
TEST_F(FailedUpdate, ARollbackIsTheEndingUntilAcknowledged) {
    const ResultRecord installed = applyRecord(0, "done");
    const RolledBack rollback{"prepare-boot", 7, "reentrant-boot", 42};
    write(installed, false);
    ASSERT_EQ(acknowledgeUpdate(f.installation(), installed).code, Done);
    ASSERT_TRUE(writeLastUpdate(f.installation(), {installed, false, rollback}));
    const std::optional<UpdateEnding> told = unseenEnding(f.installation());
    ASSERT_TRUE(told.has_value());
    EXPECT_TRUE(told->failed);
    EXPECT_EQ(told->record, (ResultRecord{"prepare-boot", 7, "reentrant-boot", "", "",
                                          installed.transactionId, installed.time, "", ""}));
    EXPECT_EQ(acknowledgeUpdate(f.installation(), installed).code, StateRefused);
    EXPECT_EQ(unseenEnding(f.installation()), told);
    ResultRecord byRecover = told->record;
    byRecover.command = "recover";
    EXPECT_EQ(acknowledgeUpdate(f.installation(), byRecover).code, StateRefused);
    EXPECT_EQ(acknowledgeUpdate(f.installation(), told->record).code, Done);
    EXPECT_EQ(unseenEnding(f.installation()), std::nullopt);
    EXPECT_EQ(readLastUpdate(f.installation()).update, (LastUpdate{installed, true, rollback}));
}

// The application acknowledges what it was told: a record a later apply wrote since is kept.
TEST_F(FailedUpdate, AReplacedRecordIsNotMarked) {
    // The two records differ only by 60 in their time, so that field alone must be enough to
    // refuse the mark.
    const ResultRecord told = applyRecord(5, "item-digest");
    ResultRecord later = told;
    later.time += 60;
    write(later, false);
    const std::string before = testing::readBytes(f.installation().lastUpdatePath());
    const Answer answer = acknowledgeUpdate(f.installation(), told);
    EXPECT_EQ(answer.code, StateRefused);
    EXPECT_EQ(answer.refusal.reason, "replaced");
    EXPECT_EQ(testing::readBytes(f.installation().lastUpdatePath()), before);
    // With the file gone there is nothing to compare; the answer is the same StateRefused as for a
    // replaced record.
    testing::removePlainTree(f.installation().lastUpdatePath());
    EXPECT_EQ(acknowledgeUpdate(f.installation(), told).code, StateRefused);
}

}  // namespace
}  // namespace tolvarine::client
