/*
 * Checks the exact text of single quoted words and of whole command lines against literals,
 * without starting a process.
 */
#include "platform/windows/argument_quoting.h"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

TEST(QuoteArgument, QuotesOnlyWhereTheCommandLineRulesNeedIt) {
    // One backslash before a quote comes out as 1 * 2 + 1 = 3; a trailing one is doubled only when
    // a blank elsewhere forces the quotes.
    const struct {
        std::wstring_view word;
        std::wstring_view quoted;
    } cases[] = {
        {L"apply", L"apply"},
        {L"", L"\"\""},
        {L"C:\\Program Files\\App", L"\"C:\\Program Files\\App\""},
        {L"C:\\dir with blank\\", L"\"C:\\dir with blank\\\\\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"C:\\no\\blank\\", L"C:\\no\\blank\\"},
        {L"tab\there", L"\"tab\there\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteArgument(c.word), c.quoted);
}

TEST(ArgumentCommandLine, QuotesThePathAndJoinsTheWords) {
    EXPECT_EQ(argumentCommandLine(L"C:\\a b\\helper.exe", {L"recover", L"--root", L"C:\\r s"}),
              L"\"C:\\a b\\helper.exe\" recover --root \"C:\\r s\"");
    // With no arguments no blank trails the path, which is quoted even without a blank in it.
    EXPECT_EQ(argumentCommandLine(L"C:\\h.exe", {}), L"\"C:\\h.exe\"");
}

}  // namespace
}  // namespace tolvarine
