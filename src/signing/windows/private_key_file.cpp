#include "signing/private_key_file.h"

#include <windows.h>

#include <vector>

namespace tolvarine {
namespace {

// The current user's SID, as the process token holds it; empty when it cannot be read.
std::vector<unsigned char> currentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool read = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!read) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const auto* first = static_cast<const unsigned char*>(sid);
    return {first, first + GetLengthSid(sid)};
}

// A protected access list granting `sid` full access and no one else anything.
std::vector<unsigned char> ownerOnlyAcl(std::vector<unsigned char>& sid) {
    const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(sid.size());
    std::vector<unsigned char> acl(size);
    auto* list = reinterpret_cast<PACL>(acl.data());
    if (!InitializeAcl(list, size, ACL_REVISION) ||
        !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, sid.data()))
        return {};
    return acl;
}

Result<void> writeAndFlush(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(bytes.size());
        DWORD wrote = 0;
        if (!WriteFile(file, bytes.data(), chunk, &wrote, nullptr) || wrote == 0)
            return SystemError::native(GetLastError());
        bytes.remove_prefix(wrote);
    }
    if (!FlushFileBuffers(file)) return SystemError::native(GetLastError());
    return {};
}

}  // namespace

Result<void> writeOwnerOnlyFile(const Path& path, std::string_view bytes) {
    std::vector<unsigned char> sid = currentUserSid();
    std::vector<unsigned char> acl = sid.empty() ? sid : ownerOnlyAcl(sid);
    SECURITY_DESCRIPTOR descriptor{};
    if (acl.empty() || !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return SystemError::native(GetLastError());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return SystemError::native(GetLastError());
    const Result<void> written = writeAndFlush(file, bytes);
    CloseHandle(file);
    if (!written) DeleteFileW(path.c_str());
    return written;
}

}  // namespace tolvarine
