// Error texts and SHA-256 on Windows: US English messages without their line end, as UTF-8 in the
// languages' order; one CNG provider for the whole process.
#include "platform/windows/services.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/system.h"

namespace tolvarine {
namespace {

// Wine ships shorter English messages of its own; the rule (US English, no line end) is the same.
bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(WindowsErrorText, IsTheUsEnglishMessageWithoutItsLineEnd) {
    const struct {
        ErrorCode code;
        const char* windows;
        const char* wine;
    } cases[] = {
        {ERROR_SUCCESS, "The operation completed successfully.", "Success."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.", "File not found."},
        {ERROR_ACCESS_DENIED, "Access is denied.", "Access denied."},
        {0x2000FFFF, "unknown error", "unknown error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(realSystem().errorText(SystemError::native(c.code)),
                  underWine() ? c.wine : c.windows)
            << c.code;
}

// Wine's messages are ASCII; a translated one is played by the test, in the order the languages
// are asked for.
TEST(WindowsErrorTextThroughTheSeam, IsUtf8OfTheFirstLanguageThatHasIt) {
    const DWORD usEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    const DWORD systemDefault = MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT);
    const DWORD any = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
    std::vector<DWORD> asked;
    const auto french = [&](DWORD code, DWORD language, std::wstring& text) {
        asked.push_back(language);
        if (code != ERROR_ACCESS_DENIED || language != systemDefault) return false;
        text = L"Acc\u00E8s refus\u00E9.\r\n";
        return true;
    };
    EXPECT_EQ(windows::messageTextFrom(ERROR_ACCESS_DENIED, french),
              "Acc\xC3\xA8s refus\xC3\xA9.");
    EXPECT_EQ(asked, (std::vector<DWORD>{usEnglish, systemDefault}));
    asked.clear();
    EXPECT_EQ(windows::messageTextFrom(ERROR_FILE_NOT_FOUND, french), "unknown error");
    EXPECT_EQ(asked, (std::vector<DWORD>{usEnglish, systemDefault, any}));
    const auto blank = [](DWORD, DWORD language, std::wstring& text) {
        text =
            language == MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL) ? L"\u65E5\u672C \t" : L" \r\n";
        return true;
    };
    EXPECT_EQ(windows::messageTextFrom(5, blank), "\xE6\x97\xA5\xE6\x9C\xAC");
}

TEST(WindowsErrorText, IsTheSystemsWideMessageAsUtf8) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, ERROR_SHARING_VIOLATION, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    ASSERT_NE(n, 0u);
    std::wstring wide(buffer, n);
    LocalFree(buffer);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
        wide.pop_back();
    EXPECT_EQ(realSystem().errorText(SystemError::native(ERROR_SHARING_VIOLATION)),
              toUtf8(wide));
}

// An NTSTATUS is read from ntdll's table, never as the Win32 error of the same number; another
// system's number has no text here.
TEST(WindowsErrorText, EachDomainHasItsOwnTable) {
    constexpr ErrorCode AccessDenied = 0xC0000022u;  // STATUS_ACCESS_DENIED
    const std::string status =
        realSystem().errorText(SystemError::of(ErrorDomain::NtStatus, AccessDenied));
    // Wine's ntdll carries no message table.
    if (!underWine()) {
        EXPECT_NE(status, "unknown error");
    }
    EXPECT_NE(realSystem().errorText(SystemError::of(ErrorDomain::NtStatus, ERROR_ACCESS_DENIED)),
              realSystem().errorText(SystemError::native(ERROR_ACCESS_DENIED)));
    EXPECT_EQ(realSystem().errorText(SystemError::of(ErrorDomain::Errno, ERROR_ACCESS_DENIED)),
              "unknown error");
    EXPECT_EQ(realSystem().errorText(SystemError::of(ErrorDomain::OpenSsl, 1)), "unknown error");
    EXPECT_EQ(realSystem().errorText(SystemError::unreported(Unreported::Refused)),
              unreportedText(Unreported::Refused));
}

TEST(WindowsSha256, TheProviderIsOpenedOncePerProcess) {
    void* const first = windows::sha256Provider();
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 3; ++i) {
        const std::unique_ptr<Sha256> hash = realSystem().createSha256();
        ASSERT_NE(hash, nullptr);
        unsigned char digest[32];
        EXPECT_TRUE(hash->update(reinterpret_cast<const unsigned char*>("abc"), 3));
        EXPECT_TRUE(hash->finish(digest));
        EXPECT_EQ(digest[0], 0xBA);  // SHA-256("abc") begins ba7816bf
        EXPECT_EQ(digest[1], 0x78);
    }
    EXPECT_EQ(windows::sha256Provider(), first);
}

}  // namespace
}  // namespace tolvarine
