#include "transaction/restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "record/record_writer.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::ReleaseFixture;

constexpr std::size_t Media = 2;
constexpr ErrorCode InjectedError = 5;

// Fails one operation on one backup path: its copy, its deletion, or the query for it.
class FailingBackup : public testing::ForwardingSystem {
public:
    enum class Failure { Copy, Delete, Query };
    FailingBackup(Failure failure, Path backup) : failure_(failure), backup_(std::move(backup)) {}

    ErrorCode copyFile(const Path& from, const Path& to) override {
        if (failure_ == Failure::Copy && from == backup_) return InjectedError;
        return ForwardingSystem::copyFile(from, to);
    }
    ErrorCode deleteFile(const Path& path) override {
        if (failure_ == Failure::Delete && path == backup_) return InjectedError;
        return ForwardingSystem::deleteFile(path);
    }
    FileInfo queryFile(const Path& path) override {
        if (failure_ == Failure::Query && path == backup_) return FileInfo{};
        return ForwardingSystem::queryFile(path);
    }

private:
    Failure failure_;
    Path backup_;
};

std::string itemLine(std::size_t i, bool present, ErrorCode error) {
    return std::string(ExpectedItemNames[i]) + " prevExists=" + (present ? "1" : "0") +
           " copyErr=" + system().errorText(error);
}

TEST(PreviousPathFor, BuildsRootPreviousTransactionName) {
    ReleaseFixture f("ABCDEF0123456789abcdef0123456789");
    EXPECT_EQ(previousPathFor(f.root(), f.plan(), "media.pak"),
              f / ".tolvarine-previous/ABCDEF0123456789abcdef0123456789/media.pak");
    EXPECT_EQ(transactionBackupDirectory(f.root(), f.plan()),
              f / ".tolvarine-previous/ABCDEF0123456789abcdef0123456789");
}

TEST(Restore, OneItemFailingLeavesItsBackupAndRestoresTheOthers) {
    using Failure = FailingBackup::Failure;
    struct Case {
        Failure failure;
        // What the failing item shows: its flag, its error, and which release it then holds.
        bool present;
        ErrorCode error;
        bool oldContentBack;
    };
    const Case cases[] = {
        {Failure::Copy, true, InjectedError, false},
        {Failure::Delete, true, InjectedError, true},
        {Failure::Query, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.failure));
        ReleaseFixture f;
        f.installNewRelease();
        FailingBackup failing(c.failure, f.backupPath(Media));
        {
            ScopedSystem scope(failing);
            restore(f.root(), f.plan(), "test-reason");
        }
        std::vector<std::string> lines{"restore called reason=test-reason"};
        for (std::size_t i = 0; i < ExpectedItemNames.size(); ++i) {
            const bool failed = i == Media;
            lines.push_back(failed ? itemLine(i, c.present, c.error) : itemLine(i, true, 0));
            EXPECT_EQ(testing::exists(f.backupPath(i)), failed) << i;
            const bool oldBack = !failed || c.oldContentBack;
            EXPECT_EQ(testing::readBytes(f.installedPath(i)),
                      oldBack ? f.oldContent(i) : f.newContent(i))
                << i;
        }
        EXPECT_EQ(f.trace(), testing::traceText(lines));
        EXPECT_EQ(testing::readBytes(f.backupPath(Media)), f.oldContent(Media));
        EXPECT_EQ(f.journal(), serializePlan(f.plan(), "rolled_back"));
    }
}

TEST(Restore, BackupsReachedThroughALinkAreNotTrusted) {
    ReleaseFixture f;
    testing::TempDir outside;
    testing::writeBytes(outside / (std::string(testing::DefaultTransactionId) + "/core.pak"),
                        "planted");
    if (!testing::makeSymlink(outside.path(), f / ".tolvarine-previous", true))
        GTEST_SKIP() << "the system refused to make a symbolic link";
    restore(f.root(), f.plan(), "recover");
    EXPECT_TRUE(f.holdsOldRelease());
    EXPECT_EQ(testing::readBytes(outside / (std::string(testing::DefaultTransactionId) +
                                            "/core.pak")),
              "planted");
    EXPECT_NE(f.trace().find(itemLine(0, false, 0)), std::string::npos);
}

TEST(Restore, ABackupWithoutInstalledFileIsCopiedIntoPlace) {
    ReleaseFixture f;
    f.installNewRelease();
    std::filesystem::remove(std::filesystem::path(f.installedPath(Media)));
    restore(f.root(), f.plan(), "r");
    EXPECT_TRUE(f.holdsOldRelease());
}

}  // namespace
}  // namespace tolvarine
