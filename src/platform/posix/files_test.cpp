// Files on POSIX: mount points as reparse points, trailing separators, and a copy onto the source
// itself.
#include "platform/posix/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "support/files.h"

namespace tolvarine {
namespace {

System& os() { return realSystem(); }

TEST(PosixAttributes, MountPointsAreReparsePointsButTheRootIsNot) {
    const Attributes root = os().queryAttributes("/");
    EXPECT_EQ(root.presence, Presence::Present);
    EXPECT_TRUE(root.directory);
    EXPECT_FALSE(root.reparsePoint);
    struct stat slash {}, proc {};
    if (::stat("/", &slash) != 0 || ::stat("/proc", &proc) != 0 || slash.st_dev == proc.st_dev)
        GTEST_SKIP() << "/proc is not a mount point here";
    const Attributes mounted = os().queryAttributes("/proc");
    EXPECT_EQ(mounted.presence, Presence::Present);
    EXPECT_TRUE(mounted.reparsePoint);
}

TEST(PosixAttributes, ATrailingSeparatorNeitherFollowsALinkNorEntersAFile) {
    const testing::TempDir dir;
    testing::writeBytes(dir / "sub/file", "x");
    ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "link").c_str()), 0);
    EXPECT_TRUE(os().queryAttributes(dir / "link/").reparsePoint);
    EXPECT_TRUE(os().queryAttributes(dir / "link//").reparsePoint);
    EXPECT_EQ(os().queryAttributes(dir / "sub/file/").presence, Presence::Missing);
    EXPECT_TRUE(os().queryAttributes(dir / "sub/").directory);
    EXPECT_TRUE(os().removeTree(dir / "link/"));
    EXPECT_EQ(testing::readBytes(dir / "sub/file"), "x");
}

TEST(PosixFiles, CopyOntoItselfFailsAndKeepsTheBytes) {
    const testing::TempDir dir;
    testing::writeBytes(dir / "file", "keep me");
    ASSERT_EQ(::link((dir / "file").c_str(), (dir / "hardlink").c_str()), 0);
    EXPECT_NE(os().copyFile(dir / "file", dir / "hardlink").error().code, 0u);
    EXPECT_EQ(testing::readBytes(dir / "file"), "keep me");
}

}  // namespace
}  // namespace tolvarine
