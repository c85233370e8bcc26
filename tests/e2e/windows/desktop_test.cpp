// Windows as a desktop has it, run as the real executable under Wine where Wine shows it: files
// that a second process holds for a moment or for good, a read-only installed release, a name the
// system rewrites, and a root whose backup paths pass MAX_PATH, through the whole cycle.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/exit_code.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "record/plan.h"
#include "support/files.h"
#include "support/release_fixture.h"
#include "support/windows_attributes.h"

namespace tolvarine {
namespace {

using testing::native;
using testing::ReleaseFixture;
using Clock = std::chrono::steady_clock;

// `prefix` goes before the root and the plan path alike.
int runApply(const ReleaseFixture& f, const std::vector<NativeString>& more = {},
             const Path& prefix = {}) {
    std::vector<NativeString> words{native("apply"),
                                    native("--root"),
                                    prefix + f.root(),
                                    native("--plan"),
                                    prefix + f.planPath(),
                                    native("--wait-pid"),
                                    native(std::to_string(testing::UnusedPid)),
                                    native("--timeout-ms"),
                                    native("1000")};
    words.insert(words.end(), more.begin(), more.end());
    return testing::runHelper(words);
}

constexpr int Ok = static_cast<int>(ExitCode::Ok);

std::string successLines() {
    std::string lines;
    for (const std::string_view name : ExpectedItemNames)
        lines += std::string(name) + " prevExists=1 copyErr=" +
                 realSystem().errorText(SystemError::native(0)) + "\r\n";
    return lines;
}

// A scanner's look at a file that has just changed: the move waits for it and goes through.
TEST(WindowsHeldFiles, AnInstalledFileHeldForAMomentIsMovedOnceLetGo) {
    ReleaseFixture f;
    const auto holder = testing::startHolder(f.installedPath(0), 1500);
    ASSERT_NE(holder, nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(runApply(f), Ok);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500)) << "the file was not held";
    EXPECT_TRUE(f.holdsNewRelease());
    EXPECT_EQ(f.trace().find("restore called"), std::string::npos) << f.trace();
    testing::waitUntilLetGo(f.installedPath(0));
}

// A file held longer than the bound fails its move after it, and the rollback runs as before. The
// hold outlasts the bound with room to spare for a slow start of the helper.
TEST(WindowsHeldFiles, AFileHeldForGoodIsRolledBackAfterTheBound) {
    ReleaseFixture f;
    const auto holder = testing::startHolder(f.installedPath(2), 9000);
    ASSERT_NE(holder, nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(runApply(f), static_cast<int>(ExitCode::IoFailed));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(4900));
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_NE(f.trace().find("restore called reason=move-current-to-previous-failed"),
              std::string::npos)
        << f.trace();
    EXPECT_TRUE(f.journal().ends_with("phase=rolled_back\n"));
}

// The exiting application still writes a staged file when apply starts: it is verified once the
// application has gone, then installed. The holder stands for the application, so apply waits
// for it.
TEST(WindowsHeldStagedFiles, AFileStillWrittenIsVerifiedAfterTheWait) {
    ReleaseFixture f;
    const auto application = testing::startHolder(f.stagedPath(2), 1500);
    ASSERT_NE(application, nullptr);
    const std::vector<NativeString> words{
        native("apply"), native("--root"), f.root(), native("--plan"), f.planPath(),
        native("--wait-pid"), native(std::to_string(application->pid())), native("--timeout-ms"),
        native("20000")};
    EXPECT_EQ(testing::runHelper(words), Ok);
    EXPECT_TRUE(f.holdsNewRelease());
    EXPECT_EQ(f.trace().find("restore called"), std::string::npos) << f.trace();
}

// The error of an open for writing of `file`, 0 when it opened.
DWORD writerError(const Path& file) {
    const HANDLE writer =
        CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                    FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(writer);
    return 0;
}

// While apply waits for the old process, the files it verified are its own: a writer, a
// renamer and a deleter are refused, and the release installed is the one hashed. Share modes
// hold between Windows programs under Wine too. The old process lives long enough for a helper
// that starts slowly on a loaded machine to reach its wait.
TEST(WindowsHeldStagedFiles, AWriterDuringTheWaitIsRefused) {
    ReleaseFixture f;
    testing::writeBytes(f / "unrelated.txt", "x");
    const auto application = testing::startHolder(f / "unrelated.txt", 8000);
    ASSERT_NE(application, nullptr);
    testing::ChildProcess helper(
        testing::siblingExecutable("tolvarine-helper"),
        {native("apply"), native("--root"), f.root(), native("--plan"), f.planPath(),
         native("--wait-pid"), native(std::to_string(application->pid())),
         native("--timeout-ms"), native("20000")});
    ASSERT_NE(helper.pid(), 0u);
    DWORD refused = 0;
    for (int i = 0; i < 700 && refused == 0; ++i) {
        refused = writerError(f.stagedPath(1));
        if (refused == 0) Sleep(10);
    }
    EXPECT_EQ(refused, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (refused != 0) {
        EXPECT_FALSE(DeleteFileW(f.stagedPath(1).c_str()));
        EXPECT_FALSE(MoveFileExW(f.stagedPath(1).c_str(), (f.stagedPath(1) + L".x").c_str(), 0));
    }
    EXPECT_EQ(helper.wait(), Ok);
    EXPECT_TRUE(f.holdsNewRelease());
}

// Installers and copies from read-only media leave a read-only release: it is backed up,
// replaced, and on rollback restored whole, attributes included, with no backup left behind.
TEST(WindowsReadOnlyRelease, ARollbackRestoresItWithItsAttributes) {
    ReleaseFixture f;
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i)
        ASSERT_TRUE(testing::attrib(f.installedPath(i), testing::ReadOnly, true));
    ASSERT_TRUE(testing::attrib(f.installedPath(1), testing::Hidden, true));
    ASSERT_EQ(runApply(f), Ok);
    EXPECT_TRUE(f.holdsNewRelease());
    ASSERT_EQ(testing::runHelper({native("recover"), native("--root"), f.root()}), Ok);
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_NE(f.trace().find("restore called reason=recover\r\n" + successLines()),
              std::string::npos)
        << f.trace();
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i) {
        EXPECT_FALSE(testing::exists(f.backupPath(i))) << i;
        const std::uint32_t expected = testing::ReadOnly | (i == 1 ? testing::Hidden : 0);
        EXPECT_EQ(testing::attributesOf(f.installedPath(i)), expected) << i;
    }
}

// A backup left read-only by an earlier attempt of the same transaction is replaced.
TEST(WindowsReadOnlyRelease, AMoveReplacesALeftoverReadOnlyBackup) {
    ReleaseFixture f;
    testing::writeBytes(f.backupPath(0), "leftover");
    ASSERT_TRUE(testing::attrib(f.backupPath(0), testing::ReadOnly, true));
    ASSERT_EQ(runApply(f), Ok);
    EXPECT_EQ(testing::readBytes(f.backupPath(0)), ReleaseFixture::oldContent(0));
    EXPECT_TRUE(f.holdsNewRelease());
}

// Windows drops a trailing dot: "core.pak." would open "core.pak", a file the plan never named.
TEST(WindowsRewrittenNames, APlanNamingOneIsRefusedBeforeAnythingMoves) {
    ReleaseFixture f;
    f.plan().items[0].stagedPath += ".";
    f.writePlan();
    EXPECT_EQ(runApply(f), static_cast<int>(ExitCode::VerifyFailed));
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(f.journal(), "");
}

// A root written \??\C:\... is walked from its drive: the journal's temporary file is not taken
// for content, and the release installs.
TEST(WindowsRootForms, ARootWithTheNtPrefixInstalls) {
    ReleaseFixture f;
    ASSERT_EQ(runApply(f, {}, native("\\??\\")), Ok) << f.trace();
    EXPECT_TRUE(f.holdsNewRelease());
    EXPECT_TRUE(f.journal().ends_with("phase=awaiting_boot_ok\n"));
}

// A backup path is the root and 75 characters more: with a root of 190 every backup path passes
// MAX_PATH, and the cycle (apply, restart, prepare-boot, confirm) must still run. Wine answers
// GetFinalPathNameByHandleW only up to 263 characters, which the backup directory (root and 53)
// must stay below; so the root itself cannot pass MAX_PATH here.
TEST(WindowsLongPaths, AWholeCycleRunsWhereTheBackupPathsPassMaxPath) {
    ReleaseFixture f(testing::DefaultTransactionId, 190);
    ASSERT_GT(f.backupPath(3).size(), 260u);  // release.manifest.json: the root and 75
    const Path sample = testing::siblingExecutable("tolvarine-example-app");
    const Path restart = f / "app.exe";
    std::error_code ec;
    std::filesystem::copy_file(sample, restart, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(testing::installHelper(f.root()));
    ASSERT_EQ(runApply(f, {native("--restart"), restart}), Ok);
    const Path result = f / "example-app-result.txt";
    for (int i = 0; i < 1200 && !testing::exists(result); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(testing::readBytes(result), "11 0\n") << f.trace();
    EXPECT_TRUE(f.holdsNewRelease());
    EXPECT_EQ(testing::readBytes(f / "release.sequence"), "42");
    EXPECT_FALSE(testing::exists(f.backupPath(0)));
}

}  // namespace
}  // namespace tolvarine
