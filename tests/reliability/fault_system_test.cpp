#include "support/fault_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "record/atomic_file.h"
#include "safety/verification.h"
#include "support/files.h"

namespace tolvarine::testing {
namespace {

struct FailingCall {
    const char* name;
    std::function<bool(System&, const TempDir&)> answersFailure;
};

// Each operation, faulted at call 1: it answers as a failing system does, without reaching the
// system below it.
const std::vector<FailingCall>& failingCalls() {
    static const std::vector<FailingCall> calls{
        {"queryAttributes",
         [](System& s, const TempDir& d) {
             return s.queryAttributes(d / "file").presence == Presence::Failed;
         }},
        {"queryFile",
         [](System& s, const TempDir& d) {
             return s.queryFile(d / "file").presence == Presence::Failed;
         }},
        {"finalPath",
         [](System& s, const TempDir& d) {
             return s.finalPath(d / "file").presence == Presence::Failed;
         }},
        {"openForReading",
         [](System& s, const TempDir& d) {
             FileHandle h{};
             return !s.openForReading(d / "file", h);
         }},
        {"createTemporary",
         [](System& s, const TempDir& d) {
             FileHandle h{};
             return !s.createTemporary(d / "new", h) && !exists(d / "new");
         }},
        {"appendToFile",
         [](System& s, const TempDir& d) {
             s.appendToFile(d / "file", "more");
             return readBytes(d / "file") == "content";
         }},
        {"deleteFile",
         [](System& s, const TempDir& d) {
             return s.deleteFile(d / "file").error() != 0 && exists(d / "file");
         }},
        {"replaceFile",
         [](System& s, const TempDir& d) {
             return !s.replaceFile(d / "file", d / "other") && !exists(d / "other");
         }},
        {"createDirectory",
         [](System& s, const TempDir& d) {
             return !s.createDirectory(d / "dir") && !exists(d / "dir");
         }},
        {"moveFile",
         [](System& s, const TempDir& d) {
             return !s.moveFile(d / "file", d / "other") && exists(d / "file");
         }},
        {"flushDirectory",
         [](System& s, const TempDir& d) { return !s.flushDirectory(d.path()); }},
        {"removeTree",
         [](System& s, const TempDir& d) {
             makeDirectories(d / "tree/a");
             return !s.removeTree(d / "tree") && exists(d / "tree/a");
         }},
        {"freeSpace",
         [](System& s, const TempDir& d) {
             std::uint64_t bytes = 0;
             return !s.freeSpace(d.path(), bytes);
         }},
        {"waitForProcess",
         [](System& s, const TempDir&) { return s.waitForProcess(1, 1) == WaitOutcome::Failed; }},
        {"queryProcess",
         [](System& s, const TempDir&) {
             std::uint64_t created = 7;
             Path image;
             return s.queryProcess(realSystem().currentProcessId(), created, image) ==
                        ProcessQuery::OpenFailed &&
                    created == 7 && image.empty();
         }},
        {"startProcess",
         [](System& s, const TempDir& d) {
             const StartResult r = s.startProcess(d / "file", d.path());
             return !r.started && r.error != 0;
         }},
        {"createSha256", [](System& s, const TempDir&) { return s.createSha256() == nullptr; }},
        {"findHolder",
         [](System& s, const TempDir& d) { return s.findHolder({d / "file"}).pid == 0; }},
    };
    return calls;
}

TEST(FaultSystemTest, EachOperationFailsWithoutReachingTheSystemBelow) {
    for (const FailingCall& call : failingCalls()) {
        SCOPED_TRACE(call.name);
        TempDir dir;
        writeBytes(dir / "file", "content");
        FaultSystem below;
        FaultSystem faults(static_cast<System&>(below));
        faults.arm(FaultMode::Fail, 1);
        EXPECT_TRUE(call.answersFailure(faults, dir));
        EXPECT_TRUE(faults.reached());
        EXPECT_EQ(faults.faultedCall().number, 1u);
        EXPECT_EQ(operationName(faults.faultedCall().op), std::string_view(call.name));
        EXPECT_EQ(below.calls(), 0u);
    }
}

TEST(FaultSystemTest, CountsEveryCallFromOneAndLogsItsPaths) {
    TempDir dir;
    FaultSystem faults;
    {
        ASSERT_TRUE(writeFileAtomically(faults, dir / "target", "bytes"));
    }
    const std::vector<Operation> expected{Operation::CreateTemporary, Operation::WriteFile,
                                          Operation::FlushFile, Operation::CloseFile,
                                          Operation::ReplaceFile};
    ASSERT_EQ(faults.calls(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(faults.log()[i].number, i + 1);
        EXPECT_EQ(faults.log()[i].op, expected[i]);
    }
    EXPECT_EQ(faults.log().back().path, dir / "target.tmp");
    EXPECT_EQ(faults.log().back().to, dir / "target");
    EXPECT_FALSE(faults.reached());
    EXPECT_EQ(describe(faults.log().back()),
              "5 replaceFile " + nativeToUtf8(dir / "target.tmp") + " -> " +
                  nativeToUtf8(dir / "target"));
}

TEST(FaultSystemTest, FailOnceFailsOneCallAndPersistentFailsTheRest) {
    TempDir dir;
    writeBytes(dir / "file", "content");
    for (const bool persistent : {false, true}) {
        FaultSystem faults;
        faults.arm(FaultMode::Fail, 2, persistent);
        EXPECT_EQ(faults.queryFile(dir / "file").presence, Presence::Present);
        EXPECT_EQ(faults.queryFile(dir / "file").presence, Presence::Failed);
        EXPECT_EQ(faults.queryFile(dir / "file").presence,
                  persistent ? Presence::Failed : Presence::Present);
        // The clock is counted but never failed.
        EXPECT_GT(faults.currentTime(), 0);
        EXPECT_EQ(faults.calls(), 4u);
    }
}

TEST(FaultSystemTest, ClosingStillClosesAfterAFaultOrACrash) {
    for (const FaultMode mode : {FaultMode::Fail, FaultMode::Crash, FaultMode::PowerLoss}) {
        SCOPED_TRACE(std::string(faultModeName(mode)));
        TempDir dir;
        FaultSystem faults;
        faults.arm(mode, 2, true);
        FileHandle h{};
        ASSERT_TRUE(faults.createTemporary(dir / "held", h));
        EXPECT_FALSE(faults.writeFile(h, "x"));
        faults.closeFile(h);
        // A handle still open without sharing would keep Windows from creating the file again.
        FileHandle again{};
        ASSERT_TRUE(realSystem().createTemporary(dir / "held", again));
        realSystem().closeFile(again);
    }
}

TEST(FaultSystemTest, CrashKeepsEveryLaterCallOffTheDisk) {
    TempDir dir;
    writeBytes(dir / "target", "old");
    FaultSystem faults;
    faults.arm(FaultMode::Crash, 5);  // the replacing rename of writeFileAtomically
    {
        EXPECT_FALSE(writeFileAtomically(faults, dir / "target", "new"));
        EXPECT_FALSE(writeFileAtomically(faults, dir / "second", "x"));
        EXPECT_EQ(faults.queryFile(dir / "target").presence, Presence::Failed);
    }
    EXPECT_EQ(faults.faultedCall().op, Operation::ReplaceFile);
    EXPECT_EQ(readBytes(dir / "target"), "old");
    EXPECT_EQ(readBytes(dir / "target.tmp"), "new");
    EXPECT_FALSE(exists(dir / "second.tmp"));
}

TEST(FaultSystemTest, CrashInAWriteLeavesItsFirstHalf) {
    TempDir dir;
    FaultSystem faults;
    faults.arm(FaultMode::Crash, 2);
    FileHandle h{};
    ASSERT_TRUE(faults.createTemporary(dir / "torn", h));
    EXPECT_FALSE(faults.writeFile(h, "abcdef"));
    faults.closeFile(h);
    EXPECT_EQ(readBytes(dir / "torn"), "abc");
}

TEST(FaultSystemTest, ACopyCutShortLeavesItsDestinationEmpty) {
    for (const FaultMode mode : {FaultMode::Fail, FaultMode::Crash, FaultMode::PowerLoss}) {
        SCOPED_TRACE(std::string(faultModeName(mode)));
        TempDir dir;
        writeBytes(dir / "from", "backup");
        writeBytes(dir / "to", "installed");
        FaultSystem faults;
        faults.arm(mode, 1);
        EXPECT_NE(faults.copyFile(dir / "from", dir / "to").error(), 0u);
        EXPECT_EQ(readBytes(dir / "from"), "backup");
        EXPECT_TRUE(exists(dir / "to"));
        EXPECT_EQ(readBytes(dir / "to"), "");
    }
}

// Writes `data` to `name`.tmp, flushing after the first `flushedPart` bytes only, renames it onto
// `name`, then cuts the power.
std::string afterPowerLoss(std::string_view data, std::size_t flushedPart, bool renameFirst) {
    TempDir dir;
    writeBytes(dir / "target", "previous");
    FaultSystem faults;
    FileHandle h{};
    EXPECT_TRUE(faults.createTemporary(dir / "target.tmp", h));
    EXPECT_TRUE(faults.writeFile(h, data.substr(0, flushedPart)));
    EXPECT_TRUE(faults.flushFile(h));
    if (flushedPart < data.size()) {
        EXPECT_TRUE(faults.writeFile(h, data.substr(flushedPart)));
    }
    if (renameFirst) {
        faults.closeFile(h);
        EXPECT_TRUE(faults.replaceFile(dir / "target.tmp", dir / "target"));
    }
    faults.arm(FaultMode::PowerLoss, faults.calls() + 1);
    EXPECT_EQ(faults.queryFile(dir / "target").presence, Presence::Failed);
    if (!renameFirst) faults.closeFile(h);
    return readBytes(dir / (renameFirst ? "target" : "target.tmp"));
}

TEST(FaultSystemTest, PowerLossTakesEveryFileBackToItsLastFlush) {
    // Flushed whole, then renamed: durable.
    EXPECT_EQ(afterPowerLoss("journal", 7, true), "journal");
    // Renamed before its last bytes were flushed: the loss follows the rename.
    EXPECT_EQ(afterPowerLoss("journal", 3, true), "jou");
    EXPECT_EQ(afterPowerLoss("journal", 0, true), "");
    // Still open and unflushed at the crash.
    EXPECT_EQ(afterPowerLoss("journal", 2, false), "jo");
}

TEST(FaultSystemTest, PowerLossUndoesAMoveUntilBothItsDirectoriesAreFlushed) {
    for (const auto& [flushFrom, flushTo] : {std::pair{false, false}, std::pair{true, false},
                                             std::pair{false, true}, std::pair{true, true}}) {
        TempDir dir;
        writeBytes(dir / "a/file", "x");
        makeDirectories(dir / "b");
        FaultSystem faults;
        ASSERT_TRUE(faults.moveFile(dir / "a/file", dir / "b/file"));
        if (flushFrom) {
            EXPECT_TRUE(faults.flushDirectory(dir / "a"));
        }
        if (flushTo) {
            EXPECT_TRUE(faults.flushDirectory(dir / "b"));
        }
        faults.arm(FaultMode::PowerLoss, faults.calls() + 1);
        EXPECT_EQ(faults.queryFile(dir / "b/file").presence, Presence::Failed);
        const bool durable = flushFrom && flushTo;
        EXPECT_EQ(exists(dir / "b/file"), durable) << flushFrom << flushTo;
        EXPECT_EQ(readBytes(dir / "a/file"), durable ? "" : "x") << flushFrom << flushTo;
    }
}

TEST(FaultSystemTest, ACrashAloneKeepsWhatWasWrittenUnflushed) {
    TempDir dir;
    FaultSystem faults;
    FileHandle h{};
    ASSERT_TRUE(faults.createTemporary(dir / "a.tmp", h));
    ASSERT_TRUE(faults.writeFile(h, "unflushed"));
    faults.closeFile(h);
    faults.arm(FaultMode::Crash, faults.calls() + 1);
    EXPECT_FALSE(faults.moveFile(dir / "a.tmp", dir / "a"));
    EXPECT_EQ(readBytes(dir / "a.tmp"), "unflushed");
}

TEST(FaultSystemTest, CrashAfterAConditionBeginsAtTheNextCall) {
    TempDir dir;
    FaultSystem faults;
    faults.crashAfter(FaultMode::Crash, [&](const Call& c) {
        return c.op == Operation::ReplaceFile && c.to == dir / "first";
    });
    {
        EXPECT_TRUE(writeFileAtomically(faults, dir / "first", "1"));
        EXPECT_FALSE(writeFileAtomically(faults, dir / "second", "2"));
    }
    EXPECT_EQ(faults.faultedCall().number, 6u);
    EXPECT_EQ(readBytes(dir / "first"), "1");
    EXPECT_FALSE(exists(dir / "second"));
}

TEST(FaultSystemTest, AHashFailingInTheMiddleIsOneOfTheCalls) {
    TempDir dir;
    writeBytes(dir / "file", "content");
    FaultSystem counting;
    std::string digest;
    {
        ASSERT_TRUE(sha256File(counting, dir / "file", digest));
    }
    const std::uint64_t update = counting.firstCall(Operation::Sha256Update);
    ASSERT_NE(update, 0u);
    FaultSystem faults;
    faults.arm(FaultMode::Fail, update);
    std::string failed;
    EXPECT_FALSE(sha256File(faults, dir / "file", failed) && failed == digest);
}

}  // namespace
}  // namespace tolvarine::testing
