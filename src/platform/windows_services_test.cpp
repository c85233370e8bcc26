// Error texts on Windows: US English messages without their line end.
#include "platform/windows_services.h"

#include <windows.h>

#include <gtest/gtest.h>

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
        EXPECT_EQ(realSystem().errorText(c.code), underWine() ? c.wine : c.windows) << c.code;
}

}  // namespace
}  // namespace tolvarine
