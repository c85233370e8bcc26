#include "transaction/held_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"
#include "transaction/apply.h"
#include "transaction/restore.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;

// Plays a system whose Restart Manager (or /proc) names a holder for one file, and may fail the
// moves and copies of that file as the held file does.
class HeldSystem : public testing::ForwardingSystem {
public:
    explicit HeldSystem(Path held, Path image = testing::native("C:\\Scanner\\scan.exe"))
        : held_(std::move(held)), image_(std::move(image)) {}

    FileHolder findHolder(const std::vector<Path>& paths) override {
        asked.push_back(paths);
        const bool holds = std::find(paths.begin(), paths.end(), held_) != paths.end();
        return holds ? FileHolder{4242, image_} : FileHolder{};
    }
    Result<void> moveFile(const Path& from, const Path& to) override {
        if (from == held_ || to == held_) return testing::failWith(32);
        return ForwardingSystem::moveFile(from, to);
    }
    Result<void> moveHeldFile(FileHandle file, const Path& from, const Path& to) override {
        if (from == held_ || to == held_) return testing::failWith(32);
        return ForwardingSystem::moveHeldFile(file, from, to);
    }
    Result<void> copyFile(const Path& from, const Path& to) override {
        if (from == held_ || to == held_) return testing::failWith(32);
        return ForwardingSystem::copyFile(from, to);
    }
    // A rollback renames its copy over the held file.
    Result<void> replaceFile(const Path& from, const Path& to) override {
        if (from == held_ || to == held_) return testing::failWith(32);
        return ForwardingSystem::replaceFile(from, to);
    }

    // The application named by --wait-pid has ended.
    WaitOutcome waitForProcess(std::uint32_t, std::uint32_t) override {
        return WaitOutcome::NoSuchProcess;
    }

    std::vector<std::vector<Path>> asked;

private:
    Path held_;
    Path image_;
};

const std::string kHolderLine = "file held by pid=4242 image=C:\\Scanner\\scan.exe\r\n";

TEST(HeldFiles, TheHolderIsTracedOnlyWhenTheSystemNamesOne) {
    ReleaseFixture f;
    HeldSystem held(f.installedPath(0));
    const testing::UsingSystem scoped(f, held);
    traceHolder(f.installation(), {f.installedPath(1)});
    EXPECT_EQ(f.trace(), "");
    traceHolder(f.installation(), {f.installedPath(1), f.installedPath(0)});
    EXPECT_EQ(f.trace(), kHolderLine);
}

// The failed move of a held installed file is followed by the line naming its holder, before
// the rollback starts; every file of the transaction is asked about at once.
TEST(HeldFiles, AFailedApplyStepNamesTheHolderBeforeTheRollback) {
    ReleaseFixture f;
    f.writePlan();
    HeldSystem held(f.installedPath(2));
    {
        const testing::UsingSystem scoped(f, held);
        EXPECT_EQ(apply(f.installation(), f.planPath(), 1, 1, std::nullopt).code,
                  ExitCode::IoFailed);
    }
    const std::string trace = f.trace();
    EXPECT_NE(trace.find("apply: journaled prepared, tx=" + f.plan().transactionId + "\r\n" +
                         kHolderLine + "restore called reason=move-current-to-previous-failed"),
              std::string::npos)
        << trace;
    ASSERT_FALSE(held.asked.empty());
    const std::vector<Path>& asked = held.asked.front();
    EXPECT_EQ(asked.size(), 17u);
    for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i) {
        // The staged path as the record gives it, '/' and all.
        const Path staged = joinPath(f.root(), testing::native(f.plan().items[i].stagedPath));
        for (const Path& path : {f.installedPath(i), staged, f.backupPath(i)})
            EXPECT_NE(std::find(asked.begin(), asked.end(), path), asked.end());
    }
    EXPECT_NE(std::find(asked.begin(), asked.end(), f / ".tolvarine-update.journal"), asked.end());
    EXPECT_TRUE(f.holdsOldRelease());
}

// A copy back that fails on a held file is followed by the holder's line, after the item's own.
TEST(HeldFiles, AFailedCopyBackNamesTheHolderAfterItsItemLine) {
    ReleaseFixture f;
    f.installNewRelease();
    HeldSystem held(f.installedPath(1));
    {
        const testing::UsingSystem scoped(f, held);
        (void)restore(f.installation(), testing::withPhase(f.plan(), phase::RollingBack),
                      command::Recover, "recover");
    }
    const std::string line =
        "things.pak prevExists=1 copyErr=" + realSystem().errorText(SystemError::native(32)) +
        "\r\n";
    EXPECT_NE(f.trace().find(line + kHolderLine + "media.pak prevExists=1"), std::string::npos)
        << f.trace();
    EXPECT_EQ(held.asked.size(), 1u);
}

// A holder whose executable's name holds a line feed cannot forge the line that follows: its line
// stays one, the byte escaped.
TEST(HeldFiles, AHolderImageWithALineFeedStaysOnItsLine) {
    ReleaseFixture f;
    f.installNewRelease();
    HeldSystem held(f.installedPath(1),
                    testing::native("/tmp/x\nconfirm: OK, sequence committed\r\nscan"));
    {
        const testing::UsingSystem scoped(f, held);
        (void)restore(f.installation(), testing::withPhase(f.plan(), phase::RollingBack),
                      command::Recover, "recover");
    }
    const std::string trace = f.trace();
    EXPECT_NE(trace.find("\r\nfile held by pid=4242 image=/tmp/x\\x0aconfirm: OK, sequence "
                         "committed\\x0d\\x0ascan\r\n"),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("\nconfirm"), std::string::npos) << trace;
}

}  // namespace
}  // namespace tolvarine
