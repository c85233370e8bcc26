#include "core/outcome.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/native.h"
#include "platform/path_text.h"
#include "support/files.h"

namespace tolvarine {
namespace {

// The words are an interface: each step has its own, in lower kebab case.
TEST(Outcome, EveryStepHasItsOwnKebabCaseWord) {
    // Views are enough, since the words are literals that live as long as the program.
    std::set<std::string_view> seen;
    for (int i = 0; i <= static_cast<int>(LastStep); ++i) {
        const std::string_view word = stepWord(static_cast<Step>(i));
        SCOPED_TRACE(std::string(word));
        EXPECT_TRUE(seen.insert(word).second);
        // ASSERT, because front() and back() are undefined on an empty view; an array slot without
        // a word would yield one.
        ASSERT_FALSE(word.empty());
        EXPECT_NE(word.front(), '-');
        EXPECT_NE(word.back(), '-');
        EXPECT_EQ(word.find("--"), std::string_view::npos);
        for (const char c : word) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << c;
    }
    EXPECT_EQ(stepWord(Step::Done), "done");
    EXPECT_EQ(stepWord(Step::MoveCurrentToPrevious), "move-current-to-previous");
}

// The first cell of every row of the guide's table of steps, its backticks removed, in order.
std::vector<std::string> guideSteps(const std::string& guide) {
    std::vector<std::string> words;
    // Without the heading this is npos, the search for rows finds nothing and the list comes back
    // empty.
    const std::size_t section = guide.find("\n## Why a command ended: the steps\n");
    // Starting one character on skips the heading itself. With no later heading, end is npos and
    // rows are taken up to the end of the text.
    const std::size_t end = guide.find("\n## ", section + 1);
    // The pattern is four characters long: a row for "lock" found at 100 has its word at 104 and
    // its closing backtick at 108, which gives length 4. When no row is left, npos is not below
    // end and the loop stops.
    for (std::size_t at = guide.find("\n| `", section); at < end;
         at = guide.find("\n| `", at + 4))
        words.push_back(guide.substr(at + 4, guide.find('`', at + 4) - at - 4));
    return words;
}

// The guide's list is the one an application reads the record by: the same words, in order.
TEST(Outcome, TheStepsAreTheGuidesList) {
    const std::string guide = testing::readBytes(pathFromAscii(TOLVARINE_GUIDE));
    ASSERT_NE(guide.find("\n## Why a command ended: the steps\n"), std::string::npos);
    std::vector<std::string> words;
    for (int i = 0; i <= static_cast<int>(LastStep); ++i)
        words.emplace_back(stepWord(static_cast<Step>(i)));
    EXPECT_EQ(guideSteps(guide), words);
}

TEST(Outcome, ASystemErrorIsKeptOnlyWhenTheSystemGaveOne) {
    const Outcome seen =
        Outcome::failed(ExitCode::IoFailed, Step::JournalWrite, SystemError::native(28),
                        "core.pak");
    EXPECT_EQ(seen.code, ExitCode::IoFailed);
    EXPECT_EQ(seen.step, Step::JournalWrite);
    EXPECT_EQ(seen.item, "core.pak");
    EXPECT_EQ(seen.errorNumber(), 28u);
    EXPECT_TRUE(seen.path.empty());
    EXPECT_FALSE(seen.ok());
    const Outcome unreported =
        Outcome::failed(ExitCode::IoFailed, Step::BackupDirectory,
                        SystemError::unreported(Unreported::NoParentDirectory));
    EXPECT_EQ(unreported.errorNumber(), 0u);
    const Outcome placed = Outcome::at(ExitCode::IoFailed, Step::BackupFlush)
                               .about(pathFromAscii("root.tolvarine-previous"));
    EXPECT_EQ(placed.path, "root.tolvarine-previous");
    EXPECT_TRUE(Outcome::done().ok());
    EXPECT_EQ(Outcome::done().step, Step::Done);
}

// The system is handed the path as the helper built it, the plan's '/' and all; the answer (and so
// the record) shows it with the system's own separator throughout.
TEST(Outcome, APathIsShownWithTheSystemsSeparator) {
    const Path built = joinPath(pathFromAscii("root"), pathFromAscii("staging/7/media.pak"));
    const std::string s(1, static_cast<char>(NativeStyle::preferred));
    const Outcome placed = Outcome::at(ExitCode::VerifyFailed, Step::ItemDigest).about(built);
    EXPECT_EQ(placed.path, "root" + s + "staging" + s + "7" + s + "media.pak");
}

}  // namespace
}  // namespace tolvarine
