#include "record/atomic_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/forwarding_system.h"

namespace tolvarine {
namespace {

using testing::exists;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

// Spelled out here and not taken from temporaryPathFor, so that a change of the temporary name
// makes these tests fail.
Path temporaryOf(const Path& target) { return target + pathFromAscii(".tmp"); }

TEST(AtomicFile, TargetHoldsExactlyTheNewBytes) {
    static constexpr char kBinary[] = "line\r\nbare cr\r lf\n\0\xff\xfe end";
    // The length is given because the text holds a zero byte, at which a string built from the
    // pointer alone would end; the 1 taken off is the literal's own terminator.
    const std::string binary(kBinary, sizeof kBinary - 1);
    // No value means that the file is not there at all, which differs from an empty one. The old
    // targets and the leftover are longer than the new bytes, so a write that did not cut the file
    // would leave a visible tail.
    const struct {
        const char* name;
        std::optional<std::string> oldTarget;
        std::optional<std::string> leftover;
        std::string bytes;
    } cases[] = {
        {"new target", std::nullopt, std::nullopt, "abc\n"},
        {"replaced target", "old content, longer than the new\n", std::nullopt, "new\n"},
        {"empty content", "old\n", std::nullopt, ""},
        {"leftover temporary file", "old\n", "a longer leftover from a failed rename\n", "x"},
        {"no newline translation", std::nullopt, std::nullopt, binary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Path target = dir / "release.sequence";
        if (c.oldTarget) writeBytes(target, *c.oldTarget);
        if (c.leftover) writeBytes(temporaryOf(target), *c.leftover);
        ASSERT_TRUE(writeFileAtomically(realSystem(), target, c.bytes));
        EXPECT_TRUE(exists(target));
        EXPECT_EQ(readBytes(target), c.bytes);
        EXPECT_FALSE(exists(temporaryOf(target)));
    }
}

TEST(AtomicFile, MissingDirectoryCreatesNothing) {
    TempDir dir;
    // The temporary file would lie in the same missing directory, so the write already ends at the
    // create step.
    EXPECT_FALSE(writeFileAtomically(realSystem(), dir / "missing/release.sequence", "1"));
    EXPECT_FALSE(exists(dir / "missing"));
}

enum class Fault { None, Create, Write, ShortWrite, Flush, Rename };

// Logs every file operation and fails the one it was told to fail. A short write puts half the
// bytes on disk before failing, as an interrupted write would.
class FaultySystem : public testing::ForwardingSystem {
public:
    explicit FaultySystem(Fault fault) : fault_(fault) {}

    Result<FileHandle> createTemporary(const Path& p) override {
        log.push_back("create");
        created = p;
        if (fault_ == Fault::Create) return testing::failWith();
        return ForwardingSystem::createTemporary(p);
    }
    Result<void> writeFile(FileHandle f, std::string_view bytes) override {
        log.push_back("write");
        if (fault_ == Fault::Write) return testing::failWith();
        if (fault_ == Fault::ShortWrite) {
            (void)ForwardingSystem::writeFile(f, bytes.substr(0, bytes.size() / 2));
            return testing::failWith();
        }
        return ForwardingSystem::writeFile(f, bytes);
    }
    Result<void> flushFile(FileHandle f) override {
        log.push_back("flush");
        return testing::doneIf(ForwardingSystem::flushFile(f) && fault_ != Fault::Flush);
    }
    void closeFile(FileHandle f) override {
        log.push_back("close");
        ForwardingSystem::closeFile(f);
    }
    Result<void> deleteFile(const Path& p) override {
        log.push_back("delete");
        deleted = p;
        return ForwardingSystem::deleteFile(p);
    }
    Result<void> replaceFile(const Path& from, const Path& to) override {
        log.push_back("replace");
        if (fault_ == Fault::Rename) return testing::failWith();
        return ForwardingSystem::replaceFile(from, to);
    }

    std::vector<std::string> log;
    Path created;
    Path deleted;

private:
    Fault fault_;
};

// Each failure also names its step, which a caller's trace line carries.
TEST(AtomicFile, EachFailureLeavesTheTargetAlone) {
    using Log = std::vector<std::string>;
    // The close stands before both the delete and the replace, so neither acts on a file that the
    // writer still holds open. After a failed create there is no handle, hence no close and no
    // delete.
    const struct {
        const char* name;
        Fault fault;
        Log log;
        bool temporaryLeft;
        const char* step;
    } cases[] = {
        {"success", Fault::None, {"create", "write", "flush", "close", "replace"}, false, ""},
        {"create fails", Fault::Create, {"create"}, false, "create"},
        {"write fails", Fault::Write, {"create", "write", "close", "delete"}, false, "write"},
        {"short write", Fault::ShortWrite, {"create", "write", "close", "delete"}, false, "write"},
        {"flush fails", Fault::Flush, {"create", "write", "flush", "close", "delete"}, false,
         "flush"},
        {"rename fails", Fault::Rename, {"create", "write", "flush", "close", "replace"}, true,
         "rename"},
    };
    const std::string bytes = "schema=tolvarine-helper-plan/v1\nphase=prepared\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Path target = dir / ".tolvarine-update.journal";
        writeBytes(target, "old\n");
        FaultySystem faulty(c.fault);
        bool written = false;
        // Starts as Record, which no row expects, so a failing row passes only if the writer has
        // set the step.
        WriteStep failed{};
        {
            written = writeFileAtomically(faulty, target, bytes, failed).ok();
        }
        EXPECT_EQ(written, c.fault == Fault::None);
        if (!written) {
            EXPECT_EQ(writeStepName(failed), c.step);
        }
        EXPECT_EQ(faulty.log, c.log);
        // Holds for the failed create too, because the path is noted before the fault is applied.
        EXPECT_EQ(faulty.created, temporaryOf(target));
        if (!faulty.deleted.empty()) {
            EXPECT_EQ(faulty.deleted, temporaryOf(target));
        }
        EXPECT_EQ(readBytes(target), written ? bytes : "old\n");
        EXPECT_EQ(exists(temporaryOf(target)), c.temporaryLeft);
        if (c.temporaryLeft) {
            // A failed rename comes after the flush, so the leftover must be the whole record,
            // which readJournal could still take up.
            EXPECT_EQ(readBytes(temporaryOf(target)), bytes);
        }
    }
}

}  // namespace
}  // namespace tolvarine
