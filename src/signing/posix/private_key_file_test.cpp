// On POSIX a private key file is its owner's alone, whatever the umask.
#include "signing/private_key_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/files.h"

namespace tolvarine {
namespace {

TEST(PrivateKeyFile, IsModeSixHundredWhateverTheUmask) {
    testing::TempDir dir;
    const mode_t old = ::umask(0);
    const Result<void> written = writeOwnerOnlyFile(dir / "key.pem", "secret");
    ::umask(old);
    ASSERT_TRUE(written);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "key.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(testing::readBytes(dir / "key.pem"), "secret");
}

}  // namespace
}  // namespace tolvarine
