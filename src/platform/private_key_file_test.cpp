// A private key file is its owner's alone, on either system, and is never written over.
#include "platform/private_key_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

namespace tolvarine {
namespace {

#ifdef _WIN32
// The access list's entries, or -1 when it cannot be read; true in `inherits` when not protected.
int aceCount(const Path& file, bool& inherits) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return -1;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    inherits = (control & SE_DACL_PROTECTED) == 0;
    const int count = dacl ? dacl->AceCount : -1;
    LocalFree(descriptor);
    return count;
}

TEST(PrivateKeyFile, GrantsItsOwnerAloneAndInheritsNothing) {
    testing::TempDir dir;
    ASSERT_TRUE(writeOwnerOnlyFile(dir / "key.pem", "secret"));
    bool inherits = true;
    EXPECT_EQ(aceCount(dir / "key.pem", inherits), 1);
    EXPECT_FALSE(inherits);
    EXPECT_EQ(testing::readBytes(dir / "key.pem"), "secret");
}
#else
TEST(PrivateKeyFile, IsModeSixHundredWhateverTheUmask) {
    testing::TempDir dir;
    const mode_t old = ::umask(0);
    const IoResult written = writeOwnerOnlyFile(dir / "key.pem", "secret");
    ::umask(old);
    ASSERT_TRUE(written);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "key.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(testing::readBytes(dir / "key.pem"), "secret");
}
#endif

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
