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
            1718006407, ""};
}

class FailedUpdate : public ::testing::Test {
protected:
    void write(const ResultRecord& record, bool seen) {
        ASSERT_TRUE(writeLastUpdate(f.installation(), {record, seen}));
    }
    testing::ReleaseFixture f;
};

TEST_F(FailedUpdate, IsToldAtEachStartUntilAcknowledged) {
    const ResultRecord failed = applyRecord(5, "item-digest");
    write(failed, false);
    for (int start = 0; start < 2; ++start) EXPECT_EQ(unseenFailedUpdate(f.installation()), failed);
    Counting watch(f.root());
    const Answer acknowledged = acknowledgeUpdate(Installation(f.root(), watch), failed);
    EXPECT_EQ(acknowledged.code, Done) << acknowledged.refusal.message;
    EXPECT_EQ(watch.writes, 1);
    EXPECT_TRUE(watch.unlockedWrites().empty());
    EXPECT_EQ(unseenFailedUpdate(f.installation()), std::nullopt);
    const LastUpdateReading reading = readLastUpdate(f.installation());
    EXPECT_EQ(reading.update, (LastUpdate{failed, true}));
    EXPECT_EQ(acknowledgeUpdate(f.installation(), failed).code, Done);
}

// Nothing to tell: no lock is taken and nothing is written, whatever lies there.
TEST_F(FailedUpdate, NothingToTellTakesNoLockAndWritesNothing) {
    const struct {
        const char* what;
        std::optional<std::string> bytes;
    } cases[] = {
        {"no record", std::nullopt},
        {"success", lastUpdateText({applyRecord(0, "done"), false})},
        {"seen", lastUpdateText({applyRecord(6, "move-staged-to-current"), true})},
        {"unreadable", "tolvarine-helper-result/v1\nseen=2\n"},
    };
    for (const auto& c : cases) {
        const Path file = f.installation().lastUpdatePath();
        if (c.bytes) testing::writeBytes(file, *c.bytes);
        else testing::removePlainTree(file);
        Counting watch(f.root());
        EXPECT_EQ(unseenFailedUpdate(Installation(f.root(), watch)), std::nullopt) << c.what;
        EXPECT_EQ(watch.locks, 0) << c.what;
        EXPECT_EQ(watch.writes, 0) << c.what;
        EXPECT_EQ(testing::exists(file), c.bytes.has_value()) << c.what;
        if (c.bytes) {
            EXPECT_EQ(testing::readBytes(file), *c.bytes) << c.what;
        }
    }
}

// The application acknowledges what it was told: a record a later apply wrote since is kept.
TEST_F(FailedUpdate, AReplacedRecordIsNotMarked) {
    const ResultRecord told = applyRecord(5, "item-digest");
    ResultRecord later = told;
    later.time += 60;
    write(later, false);
    const std::string before = testing::readBytes(f.installation().lastUpdatePath());
    const Answer answer = acknowledgeUpdate(f.installation(), told);
    EXPECT_EQ(answer.code, StateRefused);
    EXPECT_EQ(answer.refusal.reason, "replaced");
    EXPECT_EQ(testing::readBytes(f.installation().lastUpdatePath()), before);
    testing::removePlainTree(f.installation().lastUpdatePath());
    EXPECT_EQ(acknowledgeUpdate(f.installation(), told).code, StateRefused);
}

}  // namespace
}  // namespace tolvarine::client
