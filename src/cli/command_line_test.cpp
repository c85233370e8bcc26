#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "platform/system.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::native;

std::vector<NativeString> words(std::initializer_list<std::string_view> list) {
    std::vector<NativeString> out{native("tolvarine-helper")};
    for (std::string_view w : list) out.push_back(native(w));
    return out;
}

bool isUsageError(const Command& c) { return std::holds_alternative<UsageErrorCommand>(c); }

TEST(ReadCommandLine, RefusesMalformedCommandLines) {
    const std::vector<std::vector<NativeString>> refused = {
        {},
        {native("tolvarine-helper")},
        words({"recover"}),
        words({"recover", "--root"}),
        words({"recover", "--root", "r", "--root", "r"}),
        words({"recover", "root", "r"}),
        words({"recover", "-", "r"}),
        words({"recover", "--root", ""}),
        words({"recover", "--root", "r", "--pid", "1"}),
        words({"Recover", "--root", "r"}),
        words({"RECOVER", "--root", "r"}),
        words({"prepare-boot", "--root", "r", "--sequence", "1"}),
        words({"prepare-boot", "--root", "r"}),
        words({"prepare-boot", "--pid", "1", "--sequence", "1"}),
        words({"confirm", "--root", "r", "--sequence", "1", "--pid", "1", "--pid", "1"}),
        words({"confirm", "--root", "r", "--sequence", "1", "--other", "1"}),
        words({"apply", "--root", "r", "--plan", "p", "--wait-pid", "1"}),
        words({"apply", "--root", "r", "--plan", "", "--wait-pid", "1", "--timeout-ms", "5"}),
        words({"apply", "--root", "r", "--plan", "p", "--wait-pid", "1", "--timeout-ms", "5",
               "--restart", "x", "--extra", "y"}),
        words({"unknown", "--root", "r"}),
        words({"--root", "r"}),
    };
    for (const auto& argv : refused) EXPECT_TRUE(isUsageError(readCommandLine(argv)));
}

TEST(ReadCommandLine, NumericOptionsAreStrictUnsignedDecimal) {
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"7", true},     {"007", true},   {"0", true},  {"18446744073709551615", true},
        {"+7", false},   {" 7", false},   {"7 ", false}, {"7.0", false},
        {"0x7", false},  {"", false},     {"18446744073709551616", false},
        {"-1", false},   {"\xd9\xa1", false},
    };
    for (const auto& [text, accepted] : cases) {
        const Command c = readCommandLine(words({"prepare-boot", "--root", "r", "--pid", text}));
        EXPECT_EQ(!isUsageError(c), accepted) << text;
    }
    const Command max = readCommandLine(words({"prepare-boot", "--pid", "18446744073709551615",
                                               "--root", "r"}));
    ASSERT_TRUE(std::holds_alternative<PrepareBootCommand>(max));
    EXPECT_EQ(std::get<PrepareBootCommand>(max).pid, UINT64_MAX);
}

TEST(ReadCommandLine, ReadsEachCommandWithItsArguments) {
    const Command recover = readCommandLine(words({"recover", "--root", "--odd root"}));
    ASSERT_TRUE(std::holds_alternative<RecoverCommand>(recover));
    EXPECT_EQ(std::get<RecoverCommand>(recover).root, native("--odd root"));

    const Command confirm =
        readCommandLine(words({"confirm", "--pid", "9", "--sequence", "042", "--root", "r"}));
    ASSERT_TRUE(std::holds_alternative<ConfirmCommand>(confirm));
    EXPECT_EQ(std::get<ConfirmCommand>(confirm).sequence, 42u);
    EXPECT_EQ(std::get<ConfirmCommand>(confirm).pid, 9u);

    const Command apply = readCommandLine(words(
        {"apply", "--timeout-ms", "300001", "--plan", "p", "--root", "r", "--wait-pid", "0"}));
    ASSERT_TRUE(std::holds_alternative<ApplyCommand>(apply));
    const auto& a = std::get<ApplyCommand>(apply);
    EXPECT_EQ(a.root, native("r"));
    EXPECT_EQ(a.plan, native("p"));
    EXPECT_EQ(a.waitPid, 0u);
    EXPECT_EQ(a.timeoutMs, 300001u);
    EXPECT_FALSE(a.restart.has_value());
}

TEST(ReadCommandLine, RestartOptionIsOptionalAndMayBeEmpty) {
    const std::vector<std::string_view> base = {"apply",      "--root", "r", "--plan", "p",
                                                "--wait-pid", "1",      "--timeout-ms", "5"};
    auto withFifth = [&](std::string_view name, std::string_view value) {
        std::vector<std::string_view> list = base;
        list.push_back(name);
        list.push_back(value);
        std::vector<NativeString> argv{native("h")};
        for (auto w : list) argv.push_back(native(w));
        return std::get<ApplyCommand>(readCommandLine(argv));
    };
    EXPECT_EQ(withFifth("--restart", "app").restart, std::optional<Path>(native("app")));
    EXPECT_EQ(withFifth("--restart", "").restart, std::optional<Path>(native("")));
    EXPECT_FALSE(withFifth("--other", "x").restart.has_value());
}

TEST(LookupOption, EmptyValueCountsAsAbsentAndLeavesTheOutValue) {
    const OptionMap options{{native("--a"), native("")}, {native("--b"), native("v")}};
    NativeString value = native("untouched");
    EXPECT_FALSE(lookupOption(options, native("--a"), value));
    EXPECT_FALSE(lookupOption(options, native("--c"), value));
    EXPECT_FALSE(lookupOption(options, native("--B"), value));
    EXPECT_EQ(value, native("untouched"));
    EXPECT_TRUE(lookupOption(options, native("--b"), value));
    EXPECT_EQ(value, native("v"));
}

// The answer carries why: the step, the item, and the system's own words for its error.
TEST(RunCommand, AnswersWhyTheCommandEndedAsItDid) {
    EXPECT_EQ(runCommand(readCommandLine(words({"recover"})), realSystem()).step,
              Step::CommandLine);
    testing::ReleaseFixture f;
    f.installNewRelease();
    f.writeJournal("rolling_back");
    // A directory where the installed file should be refuses the backup's copy.
    std::filesystem::remove(std::filesystem::path(f.installedPath(0)));
    testing::makeDirectories(f.installedPath(0) + native("/keep"));
    const Outcome outcome = runCommand(RecoverCommand{f.root()}, realSystem());
    EXPECT_EQ(outcome.code, ExitCode::IoFailed);
    EXPECT_EQ(outcome.step, Step::RestoreItem);
    EXPECT_EQ(outcome.item, "core.pak");
    ASSERT_TRUE(outcome.systemError);
    EXPECT_NE(outcome.error, 0u);
    EXPECT_EQ(outcome.errorText, realSystem().errorText(outcome.error));
    EXPECT_FALSE(outcome.errorText.empty());
}

}  // namespace
}  // namespace tolvarine
