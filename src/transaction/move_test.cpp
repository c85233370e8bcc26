/*
 * Checks moveWithParents by what lies on disk after moves in a temporary directory. One test also
 * records createDirectory calls, because the finished tree cannot show their order.
 */
#include "transaction/move.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/files.h"
#include "support/forwarding_system.h"

namespace tolvarine {
namespace {

using testing::TempDir;

// Records every directory creation, in order.
class RecordingSystem : public testing::ForwardingSystem {
public:
    // Noted before forwarding, so a refused creation would be listed too.
    Result<void> createDirectory(const Path& path) override {
        created.push_back(path);
        return ForwardingSystem::createDirectory(path);
    }
    std::vector<Path> created;
};

TEST(MoveWithParents, CreatesMissingParentsOutermostFirst) {
    TempDir dir;
    testing::writeBytes(dir / "from", "content");
    RecordingSystem recording;
    {
        EXPECT_TRUE(moveWithParents(recording, dir / "from", dir / "a/b/c/to"));
    }
    // The temporary directory itself exists, which ends the upward walk, so it is not listed.
    EXPECT_EQ(recording.created, (std::vector<Path>{dir / "a", dir / "a/b", dir / "a/b/c"}));
    EXPECT_EQ(testing::readBytes(dir / "a/b/c/to"), "content");
    EXPECT_FALSE(testing::exists(dir / "from"));
}

TEST(MoveWithParents, ReplacesAnExistingDestination) {
    TempDir dir;
    testing::writeBytes(dir / "from", "new");
    // Longer than the new content, so an overwrite without truncation would leave a tail and fail
    // the comparison.
    testing::writeBytes(dir / "sub/to", "old and longer");
    EXPECT_TRUE(moveWithParents(realSystem(), dir / "from", dir / "sub/to"));
    EXPECT_EQ(testing::readBytes(dir / "sub/to"), "new");
    EXPECT_FALSE(testing::exists(dir / "from"));
}

TEST(MoveWithParents, FailsWithoutMovingWhenNoParentCanBeHad) {
    TempDir dir;
    testing::writeBytes(dir / "from", "content");
    testing::writeBytes(dir / "file", "in the way");
    EXPECT_FALSE(moveWithParents(realSystem(), dir / "from", testing::native("to")));
    // The walk collects file/sub, then file; creating file is refused first, so file/sub is never
    // tried.
    EXPECT_FALSE(moveWithParents(realSystem(), dir / "from", dir / "file/sub/to"));
    EXPECT_EQ(testing::readBytes(dir / "from"), "content");
    EXPECT_FALSE(testing::exists(dir / "file/sub"));
}

TEST(MoveWithParents, MissingSourceFailsButKeepsTheCreatedParents) {
    TempDir dir;
    // Parents are created before the move finds the source missing, and nothing removes them
    // afterwards.
    EXPECT_FALSE(moveWithParents(realSystem(), dir / "missing", dir / "new/to"));
    EXPECT_TRUE(testing::exists(dir / "new"));
}

}  // namespace
}  // namespace tolvarine
