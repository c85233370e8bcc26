#include "client/status.h"

#include <gtest/gtest.h>

#include "client/version_report.h"
#include "platform/path_text.h"
#include "record/journal.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"

namespace tolvarine::client {
namespace {

using testing::native;

// Fails the test at any operation that could change the disk.
class ReadOnlyCheck : public testing::ForwardingSystem {
public:
    bool createTemporary(const Path& p, FileHandle&) override { return refuse(p); }
    bool writeFile(FileHandle, std::string_view) override { return refuse({}); }
    void appendToFile(const Path& p, std::string_view) override { refuse(p); }
    ErrorCode deleteFile(const Path& p) override { return refuse(p) ? 0 : 5; }
    bool replaceFile(const Path& p, const Path&) override { return refuse(p); }
    bool createDirectory(const Path& p) override { return refuse(p); }
    bool moveFile(const Path& p, const Path&) override { return refuse(p); }
    ErrorCode copyFile(const Path& p, const Path&) override { return refuse(p) ? 0 : 5; }
    bool removeTree(const Path& p) override { return refuse(p); }
    std::int64_t currentTime() override { return 1718006407; }

private:
    bool refuse(const Path& p) {
        ADD_FAILURE() << "the status tool wrote to " << nativeToUtf8(p);
        return false;
    }
};

// An armed boot attempt 120 s from the fixed clock, two backups moved aside, a committed
// sequence, and a trace log longer than the tail whose last line holds a quote and a stray byte.
class Status : public ::testing::Test {
protected:
    void SetUp() override {
        f.plan().bootPid = 5128;
        f.plan().bootCreated = 7;
        f.plan().bootDeadline = 1718006527;
        f.plan().bootImage = "/apps/example/app";
        f.writeJournal(phase::BootAttemptActive);
        testing::writeBytes(f.backupPath(0), "old");
        testing::writeBytes(f.backupPath(3), "old");
        testing::writeBytes(f / "release.sequence", "41");
        std::string trace;
        for (int i = 1; i <= 25; ++i) trace += "line " + std::to_string(i) + "\r\n";
        trace += "confirm: phase=\"x\" \xFF";
        testing::writeBytes(f / ".tolvarine-helper-trace.log", trace);
    }

    testing::ReleaseFixture f;
    ReadOnlyCheck readOnly;
};

TEST_F(Status, ReadsEveryFactWithoutWriting) {
    ScopedSystem scope(readOnly);
    const StatusReport r = readStatus(f.root(), 3);
    EXPECT_EQ(r.journal, JournalPresence::Readable);
    EXPECT_EQ(r.plan.phase, phase::BootAttemptActive);
    EXPECT_EQ(r.deadlineLeft, 120);
    EXPECT_EQ(r.releaseSequence, "41");
    EXPECT_EQ(r.backups, (std::vector<std::string>{"core.pak", "release.manifest.json"}));
    EXPECT_EQ(r.traceTail,
              (std::vector<std::string>{"line 24", "line 25", "confirm: phase=\"x\" \xFF"}));
}

TEST_F(Status, PersonReadableOutput) {
    ScopedSystem scope(readOnly);
    EXPECT_EQ(formatText(readStatus(f.root(), 2)),
              "journal: readable\n"
              "phase: boot_attempt_active\n"
              "transaction: 4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b\n"
              "sequences: 41 -> 42\n"
              "deadline left: 120 s\n"
              "release.sequence: 41\n"
              "backups: core.pak release.manifest.json\n"
              "trace log, last 2 lines:\n"
              "  line 25\n"
              "  confirm: phase=\"x\" \xFF\n");
}

TEST_F(Status, OneJsonObject) {
    ScopedSystem scope(readOnly);
    EXPECT_EQ(formatJson(readStatus(f.root(), 2)),
              "{\"journal\":\"readable\",\"phase\":\"boot_attempt_active\","
              "\"transactionId\":\"4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b\",\"previousSequence\":41,"
              "\"nextSequence\":42,\"deadlineLeft\":120,\"releaseSequence\":\"41\","
              "\"backups\":[\"core.pak\",\"release.manifest.json\"],"
              "\"trace\":[\"line 25\",\"confirm: phase=\\\"x\\\" \xEF\xBF\xBD\"]}\n");
}

TEST(StatusEmpty, AnEmptyRootHasNothingToShow) {
    testing::TempDir dir;
    ReadOnlyCheck readOnly;
    ScopedSystem scope(readOnly);
    const StatusReport r = readStatus(dir.path(), 20);
    EXPECT_EQ(formatText(r),
              "journal: none\nrelease.sequence: (none)\ntrace log, last 0 lines:\n");
    EXPECT_EQ(formatJson(r),
              "{\"journal\":\"none\",\"phase\":null,\"transactionId\":null,"
              "\"previousSequence\":null,\"nextSequence\":null,\"deadlineLeft\":null,"
              "\"releaseSequence\":null,\"backups\":[],\"trace\":[]}\n");
    testing::writeBytes(dir / ".tolvarine-update.journal", "garbage");
    EXPECT_EQ(readStatus(dir.path(), 20).journal, JournalPresence::Corrupt);
}

TEST(StatusCommand, TakesTheRootAndOptionallyJsonOrTheVersionAlone) {
    testing::TempDir dir;
    std::string out;
    EXPECT_EQ(statusCommand({native("--root"), dir.path()}, out), 0);
    EXPECT_EQ(out.rfind("journal: none\n", 0), 0u);
    EXPECT_EQ(statusCommand({native("--json"), native("--root"), dir.path()}, out), 0);
    EXPECT_EQ(out.rfind("{\"journal\":\"none\"", 0), 0u);
    const std::vector<std::vector<NativeString>> refused{
        {},
        {native("--json")},
        {native("--root")},
        {native("--root"), native("")},
        {native("--root"), dir.path(), native("--json"), native("--json")},
        {native("--root"), dir.path(), native("--root"), dir.path()},
        {native("--root"), dir.path(), native("--verbose")},
        {native("--version"), native("--root"), dir.path()},
    };
    for (const auto& words : refused) {
        EXPECT_EQ(statusCommand(words, out), 2) << words.size();
        EXPECT_EQ(out, "usage: tolvarine-status --root DIR [--json] | --version\n");
    }
    EXPECT_EQ(statusCommand({native("--version")}, out), 0);
    EXPECT_EQ(out, versionReport(helperBesideThisProgram()));
}

}  // namespace
}  // namespace tolvarine::client
