// What only the POSIX system has in mapping the seam: refused zero bytes, a temporary file that
// follows no link, reading regular files only, and a move across file systems.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"
#include "support/files.h"

namespace tolvarine {
namespace {

using testing::exists;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

System& os() { return realSystem(); }

TEST(PosixFiles, APathWithAZeroByteIsRefused) {
    const TempDir dir;
    writeBytes(dir / "file", "x");
    const Path cut = dir / "file" + std::string("\0/x", 3);
    EXPECT_EQ(os().queryAttributes(cut).presence, Presence::Failed);
    EXPECT_EQ(os().queryFile(cut).presence, Presence::Failed);
    EXPECT_NE(os().deleteFile(cut), 0u);
    EXPECT_FALSE(os().removeTree(cut));
    EXPECT_EQ(readBytes(dir / "file"), "x");
}

TEST(PosixFiles, TheTemporaryFileDoesNotFollowALink) {
    const TempDir dir;
    writeBytes(dir / "victim", "precious");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "t.tmp").c_str()), 0);
    FileHandle file = 0;
    EXPECT_FALSE(os().createTemporary(dir / "t.tmp", file));
    os().appendToFile(dir / "t.tmp", "appended");
    EXPECT_EQ(readBytes(dir / "victim"), "precious");
}

TEST(PosixFiles, OnlyRegularFilesAreOpenedForReading) {
    const TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    FileHandle file = 0;
    EXPECT_FALSE(os().openForReading(dir / "fifo", file));
    EXPECT_FALSE(os().openForReading(dir.path(), file));
}

// What the durability of a move waits for is real: a directory that cannot be opened for its
// fsync is a failure, not a silent success.
TEST(PosixFiles, FlushingAMissingDirectoryFails) {
    const TempDir dir;
    EXPECT_FALSE(os().flushDirectory(dir / "missing"));
    writeBytes(dir / "file", "x");
    EXPECT_FALSE(os().flushDirectory(dir / "file"));
}

TEST(PosixFiles, MoveAcrossFileSystemsCopiesThenDeletes) {
    const TempDir dir;
    struct stat here {}, shm {};
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    const Path from = "/dev/shm/tolvarine-move-" + std::to_string(::getpid());
    writeBytes(from, "crossing");
    writeBytes(dir / "to", "old");
    EXPECT_TRUE(os().moveFile(from, dir / "to"));
    EXPECT_EQ(readBytes(dir / "to"), "crossing");
    EXPECT_FALSE(exists(from));
    ::unlink(from.c_str());
}

}  // namespace
}  // namespace tolvarine
