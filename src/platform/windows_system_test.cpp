// What only the Windows system has in mapping the seam: the restart command line.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows_command_line.h"

namespace tolvarine {
namespace {

TEST(WindowsRestartCommandLine, IsThePathBetweenQuotesAndNothingElse) {
    const std::wstring line = restartCommandLine(L"C:\\App\\bin\\app.exe");
    EXPECT_EQ(line, L"\"C:\\App\\bin\\app.exe\"");
    EXPECT_EQ(line.size(), 20u);
}

}  // namespace
}  // namespace tolvarine
