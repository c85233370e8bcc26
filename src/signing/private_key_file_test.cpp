// A private key file is never written over, on either system.
#include "signing/private_key_file.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace tolvarine {
namespace {

TEST(PrivateKeyFile, WritesOverNothing) {
    testing::TempDir dir;
    testing::writeBytes(dir / "key.pem", "old");
    EXPECT_FALSE(writeOwnerOnlyFile(dir / "key.pem", "new"));
    EXPECT_EQ(testing::readBytes(dir / "key.pem"), "old");
    EXPECT_FALSE(writeOwnerOnlyFile(dir / "missing/key.pem", "new"));
    EXPECT_FALSE(testing::exists(dir / "missing"));
}

}  // namespace
}  // namespace tolvarine
