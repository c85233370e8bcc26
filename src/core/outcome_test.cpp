#include "core/outcome.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tolvarine {
namespace {

// The words are an interface: each step has its own, in lower kebab case.
TEST(Outcome, EveryStepHasItsOwnKebabCaseWord) {
    std::set<std::string_view> seen;
    for (int i = 0; i <= static_cast<int>(Step::ConfirmChecks); ++i) {
        const std::string_view word = stepWord(static_cast<Step>(i));
        SCOPED_TRACE(std::string(word));
        EXPECT_TRUE(seen.insert(word).second);
        ASSERT_FALSE(word.empty());
        EXPECT_NE(word.front(), '-');
        EXPECT_NE(word.back(), '-');
        EXPECT_EQ(word.find("--"), std::string_view::npos);
        for (const char c : word) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << c;
    }
    EXPECT_EQ(stepWord(Step::Done), "done");
    EXPECT_EQ(stepWord(Step::MoveCurrentToPrevious), "move-current-to-previous");
}

TEST(Outcome, ASystemErrorIsKeptOnlyWhenTheSystemGaveOne) {
    const Outcome seen =
        Outcome::failed(ExitCode::IoFailed, Step::JournalWrite, IoResult::failed(28), "core.pak");
    EXPECT_EQ(seen.code, ExitCode::IoFailed);
    EXPECT_EQ(seen.step, Step::JournalWrite);
    EXPECT_EQ(seen.item, "core.pak");
    EXPECT_TRUE(seen.systemError);
    EXPECT_EQ(seen.error, 28u);
    EXPECT_FALSE(seen.ok());
    const Outcome unreported =
        Outcome::failed(ExitCode::IoFailed, Step::BackupDirectory, IoResult::failed(0));
    EXPECT_FALSE(unreported.systemError);
    EXPECT_TRUE(Outcome::done().ok());
    EXPECT_EQ(Outcome::done().step, Step::Done);
}

}  // namespace
}  // namespace tolvarine
