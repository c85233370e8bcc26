// A private key file is its owner's alone, on either system, and is never written over.
#include "platform/private_key_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
bool isCurrentUser(void* sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    unsigned char buffer[512];
    DWORD size = 0;
    const bool read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    return read && EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, sid);
}

bool isLocalSystem(void* sid) {
    unsigned char system[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof system;
    return CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size) && EqualSid(system, sid);
}

// Whom the file's access list allows, as "user" and "system", anyone else as "other"; and
// whether the list is protected from inheritance.
struct Grants {
    std::vector<std::string> whom;
    bool protectedList = false;
};

Grants grantsOf(const Path& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    Grants grants;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return grants;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    grants.protectedList = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        void* sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        grants.whom.push_back(isCurrentUser(sid) ? "user" : isLocalSystem(sid) ? "system" : "other");
    }
    LocalFree(descriptor);
    return grants;
}

TEST(PrivateKeyFile, GrantsItsOwnerAloneAndInheritsNothing) {
    testing::TempDir dir;
    ASSERT_TRUE(writeOwnerOnlyFile(dir / "key.pem", "secret"));
    const Grants grants = grantsOf(dir / "key.pem");
    if (testing::runningUnderWine()) {
        // Wine keeps no access list: it turns it into a Unix mode of its own (0750 on the host)
        // and reads that back as the owner's entry and one for the local system.
        EXPECT_EQ(grants.whom, (std::vector<std::string>{"system", "user"}));
    } else {
        EXPECT_EQ(grants.whom, std::vector<std::string>{"user"});
        EXPECT_TRUE(grants.protectedList);
    }
    EXPECT_EQ(testing::readBytes(dir / "key.pem"), "secret");
}
#else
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
