#include "record/last_update.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"
#include "support/files.h"

namespace tolvarine {
namespace {

using testing::TempDir;

LastUpdate failedApply() {
    return {{"apply", 5, "item-digest", "media.pak", "", "4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b",
             1718006407, "/opt/app/staged/media.pak", "files.media.pak.sha256"},
            false};
}

TEST(LastUpdate, WrittenAndReadBackSeenOrNot) {
    TempDir root;
    const Installation installation(root.path(), realSystem());
    EXPECT_EQ(readLastUpdate(installation).kind, ResultReading::Kind::Missing);
    for (const bool seen : {false, true}) {
        LastUpdate update = failedApply();
        update.seen = seen;
        ASSERT_TRUE(writeLastUpdate(installation, update));
        const std::string text = testing::readBytes(root / ".tolvarine-last-update");
        EXPECT_TRUE(text.ends_with(seen ? "\nmember=files.media.pak.sha256\nseen=1\n"
                                        : "\nmember=files.media.pak.sha256\nseen=0\n"));
        const LastUpdateReading reading = readLastUpdate(installation);
        EXPECT_EQ(reading.kind, ResultReading::Kind::Read);
        EXPECT_EQ(reading.update, update);
    }
}

// A record of another command, a missing or doubled "seen", or another value is no last update.
TEST(LastUpdate, RefusesWhatIsNoLastUpdate) {
    LastUpdate other = failedApply();
    other.record.command = "confirm";
    const std::string good = lastUpdateText(failedApply());
    const std::string withoutSeen = good.substr(0, good.find("seen="));
    const std::string cases[] = {lastUpdateText(other), withoutSeen, good + "seen=1\n",
                                 withoutSeen + "seen=yes\n", withoutSeen + "seen=\n"};
    for (const std::string& bytes : cases) {
        LastUpdate read;
        EXPECT_FALSE(parseLastUpdate(bytes, read)) << bytes;
    }
    LastUpdate read;
    EXPECT_TRUE(parseLastUpdate(good, read));
}

TEST(LastUpdate, AnUnreadableRecordIsToldApart) {
    TempDir root;
    const Installation installation(root.path(), realSystem());
    testing::writeBytes(root / ".tolvarine-last-update", "not a record");
    EXPECT_EQ(readLastUpdate(installation).kind, ResultReading::Kind::Unreadable);
    ASSERT_TRUE(writeLastUpdate(installation, failedApply()));
    EXPECT_EQ(readLastUpdate(installation).kind, ResultReading::Kind::Read);
}

}  // namespace
}  // namespace tolvarine
