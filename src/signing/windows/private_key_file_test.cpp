// On Windows a private key file's access list grants its owner alone.
#include "signing/private_key_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>
#include <aclapi.h>

#include "support/files.h"

namespace tolvarine {
namespace {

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

}  // namespace
}  // namespace tolvarine
