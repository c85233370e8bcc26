/*
 * Checks how a FaultSystem numbers the calls made through it, fails a chosen one, and leaves the
 * disk after a crash or a power loss. A typical test fills a TempDir directly, makes its changes
 * through the FaultSystem, arms a fault and reads the directory back with helpers that bypass that
 * layer, so the checks themselves are neither counted nor faulted. Calls are counted from the
 * first one made, which is why a test that needs the fault after some setup arms it at calls() +
 * 1. Two tables feed one test each: one of operations with their failing answers, one of changes
 * with the flush that makes them durable. The last tests repeat the idea for calls made by items
 * on several threads, where a fault is addressed by a FaultPoint rather than by a running number.
 */
#include "support/fault_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/path_text.h"
#include "record/atomic_file.h"
#include "safety/concurrent_items.h"
#include "safety/verification.h"
#include "support/files.h"

namespace tolvarine::testing {
namespace {

// The name must be spelled exactly as operationName gives it, because the test compares the two to
// prove that the intended operation took the fault. answersFailure makes the call and returns true
// when the answer has the form of a failure and, where there is something to look at, the disk is
// unchanged.
struct FailingCall {
    const char* name;
    std::function<bool(System&, const TempDir&)> answersFailure;
};

// Each operation, faulted at call 1: it answers as a failing system does, without reaching the
// system below it.
const std::vector<FailingCall>& failingCalls() {
    // Built once and handed out by reference. The lambdas capture nothing, so each run gets its
    // System and directory only through the arguments.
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
             return !s.openForReading(d / "file");
         }},
        {"createTemporary",
         [](System& s, const TempDir& d) {
             // Both halves matter: an error answer alone would not show that no file was created
             // behind it.
             return !s.createTemporary(d / "new") && !exists(d / "new");
         }},
        {"appendToFile",
         [](System& s, const TempDir& d) {
             // The answer of the append is not looked at; the unchanged content is what shows that
             // the fault kept it from the file.
             s.appendToFile(d / "file", "more");
             return readBytes(d / "file") == "content";
         }},
        {"deleteFile",
         [](System& s, const TempDir& d) {
             // The error must carry a nonzero code, so that a caller reporting it has something to
             // show.
             const Result<void> deleted = s.deleteFile(d / "file");
             return !deleted && deleted.error().code != 0 && exists(d / "file");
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
        {"flushFileAt",
         [](System& s, const TempDir& d) { return !s.flushFileAt(d / "file"); }},
        {"removeTree",
         [](System& s, const TempDir& d) {
             // The tree is made by the helper and not through s, so removeTree is still call 1,
             // the one armed. Checking the inner directory shows that the removal did not even
             // begin.
             makeDirectories(d / "tree/a");
             return !s.removeTree(d / "tree") && exists(d / "tree/a");
         }},
        {"freeSpace",
         [](System& s, const TempDir& d) {
             return !s.freeSpace(d.path());
         }},
        {"waitForProcess",
         [](System& s, const TempDir&) { return s.waitForProcess(1, 1) == WaitOutcome::Failed; }},
        {"queryProcess",
         [](System& s, const TempDir&) {
             // The 7 is a marker: a failed query must leave both outputs as they were, so created
             // is still 7 and image still empty. The process id comes from the real System, since
             // asking s for it would use up call 1.
             std::uint64_t created = 7;
             Path image;
             return s.queryProcess(realSystem().currentProcessId(), created, image) ==
                        ProcessQuery::OpenFailed &&
                    created == 7 && image.empty();
         }},
        {"startProcess",
         [](System& s, const TempDir& d) {
             const Result<std::uint32_t> r = s.startProcess(d / "file", d.path());
             return !r.ok() && r.error().code != 0;
         }},
        {"createSha256", [](System& s, const TempDir&) { return s.createSha256() == nullptr; }},
        {"findHolder",
         [](System& s, const TempDir& d) { return s.findHolder({d / "file"}).pid == 0; }},
        {"querySeekPenalty",
         [](System& s, const TempDir& d) {
             // Queries that only guide a choice have no error to return. Like the residency and
             // core-count entries below, this one answers with the value that claims nothing:
             // Unknown, or a single core.
             return s.querySeekPenalty(d.path()) == SeekPenalty::Unknown;
         }},
        {"queryResidency",
         [](System& s, const TempDir&) { return s.queryResidency(0) == Residency::Unknown; }},
        {"usableCores", [](System& s, const TempDir&) { return s.usableCores() == 1; }},
        {"adviseSequential", [](System& s, const TempDir&) { return !s.adviseSequential(0); }},
        {"openIdentity", [](System& s, const TempDir&) { return !s.openIdentity(0).known; }},
        {"entryIdentity",
         [](System& s, const TempDir& d) { return !s.entryIdentity(d / "file").known; }},
    };
    return calls;
}

// Two fault layers are stacked: the upper one is armed and the lower one only counts, so a count
// of zero below proves that the call was stopped in the upper one.
TEST(FaultSystemTest, EachOperationFailsWithoutReachingTheSystemBelow) {
    for (const FailingCall& call : failingCalls()) {
        SCOPED_TRACE(call.name);
        TempDir dir;
        writeBytes(dir / "file", "content");
        FaultSystem below;
        // The cast selects the constructor that takes a System to forward to. Given a plain
        // FaultSystem, overload resolution would prefer the copy constructor and nothing would be
        // stacked.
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
    // The order is what makes the write atomic: the data is flushed before the rename, so the
    // target never names unflushed bytes, and the directory is flushed last to make the rename
    // itself durable. Other tests here rely on these positions, such as the rename being call 5.
    const std::vector<Operation> expected{Operation::CreateTemporary, Operation::WriteFile,
                                          Operation::FlushFile,       Operation::CloseFile,
                                          Operation::ReplaceFile,     Operation::FlushDirectory};
    ASSERT_EQ(faults.calls(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Numbers start at one while the log is indexed from zero, so log()[4] is call 5.
        EXPECT_EQ(faults.log()[i].number, i + 1);
        EXPECT_EQ(faults.log()[i].op, expected[i]);
    }
    const Call& rename = faults.log()[4];
    EXPECT_EQ(rename.path, dir / "target.tmp");
    EXPECT_EQ(rename.to, dir / "target");
    EXPECT_EQ(faults.log().back().path, dir.path());
    EXPECT_FALSE(faults.reached());
    EXPECT_EQ(describe(rename),
              "5 replaceFile " + nativeToUtf8(dir / "target.tmp") + " -> " +
                  nativeToUtf8(dir / "target"));
}

TEST(FaultSystemTest, FailOnceFailsOneCallAndPersistentFailsTheRest) {
    TempDir dir;
    writeBytes(dir / "file", "content");
    for (const bool persistent : {false, true}) {
        FaultSystem faults;
        // Call 1 passes and call 2 fails in both rounds; only call 3 tells a single fault from a
        // persistent one. The clock is then call 4, which must work even while the persistent
        // fault is in force.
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
        // Creating the file is call 1 and passes, the write is call 2 and fails, and the fault
        // persists. The close therefore comes while everything else is refused, and must still
        // release the real handle.
        faults.arm(mode, 2, true);
        const Result<FileHandle> hOpened = faults.createTemporary(dir / "held");
        ASSERT_TRUE(hOpened);
        const FileHandle h = *hOpened;
        EXPECT_FALSE(faults.writeFile(h, "x"));
        faults.closeFile(h);
        // A handle still open without sharing would keep Windows from creating the file again.
        const Result<FileHandle> againOpened = realSystem().createTemporary(dir / "held");
        ASSERT_TRUE(againOpened);
        const FileHandle again = *againOpened;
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
        // After the crash this stops at its first call, the creation, so not even second.tmp
        // appears.
        EXPECT_FALSE(writeFileAtomically(faults, dir / "second", "x"));
        EXPECT_EQ(faults.queryFile(dir / "target").presence, Presence::Failed);
    }
    EXPECT_EQ(faults.faultedCall().op, Operation::ReplaceFile);
    EXPECT_EQ(readBytes(dir / "target"), "old");
    // The new bytes were written at call 2, before the crash at call 5, so they stay in the
    // temporary file while the target keeps its old content.
    EXPECT_EQ(readBytes(dir / "target.tmp"), "new");
    EXPECT_FALSE(exists(dir / "second.tmp"));
}

TEST(FaultSystemTest, CrashInAWriteLeavesItsFirstHalf) {
    TempDir dir;
    FaultSystem faults;
    // Call 1 creates the file and call 2 is the write. Of the six bytes "abcdef" the first three
    // reach the disk, which gives the torn file "abc".
    faults.arm(FaultMode::Crash, 2);
    const Result<FileHandle> hOpened = faults.createTemporary(dir / "torn");
    ASSERT_TRUE(hOpened);
    const FileHandle h = *hOpened;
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
        // The copy behaves the same in all three modes, even in a plain Fail: the destination has
        // already been emptied when the fault strikes, so neither its old content nor the new one
        // is left. The source is untouched.
        faults.arm(mode, 1);
        EXPECT_NE(faults.copyFile(dir / "from", dir / "to").error().code, 0u);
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
    const Result<FileHandle> hOpened = faults.createTemporary(dir / "target.tmp");
    EXPECT_TRUE(hOpened);
    // Fatal assertions need a function returning void, so this helper records the failure and goes
    // on with an empty handle.
    const FileHandle h = hOpened ? *hOpened : FileHandle{};
    EXPECT_TRUE(faults.writeFile(h, data.substr(0, flushedPart)));
    EXPECT_TRUE(faults.flushFile(h));
    // With flushedPart equal to the size there is no second write, and the flush above has covered
    // everything.
    if (flushedPart < data.size()) {
        EXPECT_TRUE(faults.writeFile(h, data.substr(flushedPart)));
    }
    // The file is closed before it is renamed, and the directory is flushed so that the rename
    // survives. What the target holds afterwards then depends only on which bytes were flushed.
    if (renameFirst) {
        faults.closeFile(h);
        EXPECT_TRUE(faults.replaceFile(dir / "target.tmp", dir / "target"));
        EXPECT_TRUE(faults.flushDirectory(dir.path()));
    }
    // Aims at the very next call, however many were made above. The query below exists only to
    // trigger the power loss.
    faults.arm(FaultMode::PowerLoss, faults.calls() + 1);
    EXPECT_EQ(faults.queryFile(dir / "target").presence, Presence::Failed);
    // On this path the handle stays open through the power loss and is closed only before the file
    // is read back.
    if (!renameFirst) faults.closeFile(h);
    return readBytes(dir / (renameFirst ? "target" : "target.tmp"));
}

TEST(FaultSystemTest, PowerLossTakesEveryFileBackToItsLastFlush) {
    // Flushed whole, then renamed: durable.
    EXPECT_EQ(afterPowerLoss("journal", 7, true), "journal");
    // Renamed before its last bytes were flushed: the loss follows the rename.
    EXPECT_EQ(afterPowerLoss("journal", 3, true), "jou");
    // The first write is empty and so is its flush; all seven bytes follow unflushed. The rename
    // survives but the data does not, so the target is empty rather than "previous".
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
        // A move changes two directories, so one flush is not enough: with only "a" or only "b"
        // flushed the file is back at "a/file" with its content "x", and nothing is at "b/file".
        const bool durable = flushFrom && flushTo;
        EXPECT_EQ(exists(dir / "b/file"), durable) << flushFrom << flushTo;
        EXPECT_EQ(readBytes(dir / "a/file"), durable ? "" : "x") << flushFrom << flushTo;
    }
}

// One row of the table: a change, the flush that covers it and the two possible states of the
// disk. Each row must leave exactly one pending change when it is not flushed, because the test
// counts them.
struct PendingCase {
    const char* name;
    /// Makes one change through the fault system, from a directory holding "a/file" ("old")
    /// and "b/file" ("other").
    std::function<bool(System&, const TempDir&)> change;
    /// The flush that covers it.
    std::function<bool(System&, const TempDir&)> flush;
    /// "a/file" and "b/file" once it is lost ("-" for no file), and once it is durable.
    std::pair<std::string, std::string> lost, durable;
};

const std::vector<PendingCase>& pendingCases() {
    // Changes of names are covered by flushing each directory involved, and losing them brings
    // both old files back. The copy differs in both respects: it is covered by flushing the file
    // itself, and losing it leaves "b/file" empty, not with its former "other".
    static const std::vector<PendingCase> cases{
        {"move over a file",
         [](System& s, const TempDir& d) { return s.moveFile(d / "a/file", d / "b/file").ok(); },
         [](System& s, const TempDir& d) {
             return s.flushDirectory(d / "a") && s.flushDirectory(d / "b");
         },
         {"old", "other"}, {"-", "old"}},
        {"replacing rename",
         [](System& s, const TempDir& d) {
             return s.replaceFile(d / "a/file", d / "b/file").ok();
         },
         [](System& s, const TempDir& d) {
             return s.flushDirectory(d / "a") && s.flushDirectory(d / "b");
         },
         {"old", "other"}, {"-", "old"}},
        {"deletion",
         [](System& s, const TempDir& d) { return s.deleteFile(d / "a/file").ok(); },
         [](System& s, const TempDir& d) { return s.flushDirectory(d / "a").ok(); },
         {"old", "other"}, {"-", "other"}},
        {"copy",
         [](System& s, const TempDir& d) { return s.copyFile(d / "a/file", d / "b/file").ok(); },
         [](System& s, const TempDir& d) { return s.flushFileAt(d / "b/file").ok(); },
         {"old", ""}, {"old", "old"}},
    };
    return cases;
}

// Keeps a missing file apart from an empty one: "-" for the first, "" for the second. The lost
// copy needs that difference.
std::string held(const Path& path) { return exists(path) ? readBytes(path) : "-"; }

TEST(FaultSystemTest, PowerLossLosesEveryChangeThatNoFlushCovers) {
    for (const PendingCase& c : pendingCases()) {
        for (const bool flushed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (flushed ? ", flushed" : ", not flushed"));
            TempDir dir;
            writeBytes(dir / "a/file", "old");
            writeBytes(dir / "b/file", "other");
            FaultSystem faults;
            ASSERT_TRUE(c.change(faults, dir));
            if (flushed) {
                ASSERT_TRUE(c.flush(faults, dir));
            }
            // Flushing the other directory alone, or the wrong file, covers nothing.
            EXPECT_TRUE(faults.flushDirectory(dir.path()));
            // Cuts the power between two calls, with no call armed to fail. The query at the end
            // shows that later calls are refused just as after an armed fault.
            faults.cutPower();
            EXPECT_EQ(faults.pendingAtPowerLoss(), flushed ? 0u : 1u);
            const auto& expected = flushed ? c.durable : c.lost;
            EXPECT_EQ(held(dir / "a/file"), expected.first);
            EXPECT_EQ(held(dir / "b/file"), expected.second);
            EXPECT_EQ(faults.queryFile(dir / "a/file").presence, Presence::Failed);
        }
    }
}

// Two moves, each to its own directory, neither flushed: each subset of them can be kept.
TEST(FaultSystemTest, PowerLossKeepsTheChosenSubsetOfThePendingChanges) {
    // Position i in the list decides the i-th pending change, in the order they were made, and a
    // change beyond the end of the list is lost. So {} loses both moves, {true} keeps only that of
    // x, and {false, true} only that of y.
    const std::vector<std::pair<std::vector<bool>, std::string>> cases{
        {{}, "x:x y:y"},
        {{true}, "x:- y:y"},
        {{false, true}, "x:x y:-"},
        {{true, true}, "x:- y:-"},
    };
    for (const auto& [kept, expected] : cases) {
        SCOPED_TRACE(expected);
        TempDir dir;
        writeBytes(dir / "x", "x");
        writeBytes(dir / "y", "y");
        makeDirectories(dir / "moved");
        FaultSystem faults;
        ASSERT_TRUE(faults.moveFile(dir / "x", dir / "moved/x"));
        ASSERT_TRUE(faults.moveFile(dir / "y", dir / "moved/y"));
        faults.keepAtPowerLoss(kept);
        faults.arm(FaultMode::PowerLoss, faults.calls() + 1);
        // The power goes at this flush, so it covers nothing and both moves are still pending.
        EXPECT_FALSE(faults.flushDirectory(dir / "moved"));
        EXPECT_EQ("x:" + held(dir / "x") + " y:" + held(dir / "y"), expected);
        EXPECT_EQ(exists(dir / "moved/x"), kept.size() > 0 && kept[0]);
        ASSERT_EQ(faults.powerLossChanges().size(), 2u);
        // rfind with position 0 tests for a prefix: the entry for the second move, that of y, must
        // begin with "kept" or "lost".
        EXPECT_EQ(faults.powerLossChanges()[1].rfind(kept.size() > 1 ? "kept" : "lost", 0), 0u);
    }
}

// A later move of the same file cannot outlive the lost move it started from.
TEST(FaultSystemTest, AKeptChangeThatDependsOnALostOneIsLostWithIt) {
    TempDir dir;
    writeBytes(dir / "a", "a");
    makeDirectories(dir / "b");
    makeDirectories(dir / "c");
    FaultSystem faults;
    ASSERT_TRUE(faults.moveFile(dir / "a", dir / "b/a"));
    ASSERT_TRUE(faults.moveFile(dir / "b/a", dir / "c/a"));
    // Asks to lose the move from a to b/a but to keep the one from b/a to c/a. Without the first
    // there is no b/a to move, so both are undone and the file is back at its start.
    faults.keepAtPowerLoss({false, true});
    faults.cutPower();
    EXPECT_EQ(held(dir / "a"), "a");
    EXPECT_FALSE(exists(dir / "b/a"));
    EXPECT_FALSE(exists(dir / "c/a"));
}

TEST(FaultSystemTest, ACrashAloneKeepsWhatWasWrittenUnflushed) {
    TempDir dir;
    FaultSystem faults;
    const Result<FileHandle> hOpened = faults.createTemporary(dir / "a.tmp");
    ASSERT_TRUE(hOpened);
    const FileHandle h = *hOpened;
    ASSERT_TRUE(faults.writeFile(h, "unflushed"));
    faults.closeFile(h);
    // The crash falls on the move, not on the write, so the written bytes are whole. The same
    // bytes would be gone after a power loss, as nothing flushed them.
    faults.arm(FaultMode::Crash, faults.calls() + 1);
    EXPECT_FALSE(faults.moveFile(dir / "a.tmp", dir / "a"));
    EXPECT_EQ(readBytes(dir / "a.tmp"), "unflushed");
}

TEST(FaultSystemTest, CrashAfterAConditionBeginsAtTheNextCall) {
    TempDir dir;
    FaultSystem faults;
    // The condition matches the directory flush that ends the first atomic write. That is call 6
    // and it still succeeds; the crash begins at call 7, the first call of the second write.
    faults.crashAfter(FaultMode::Crash, [&](const Call& c) {
        return c.op == Operation::FlushDirectory && c.path == dir.path();
    });
    {
        EXPECT_TRUE(writeFileAtomically(faults, dir / "first", "1"));
        EXPECT_FALSE(writeFileAtomically(faults, dir / "second", "2"));
    }
    EXPECT_EQ(faults.faultedCall().number, 7u);
    EXPECT_EQ(readBytes(dir / "first"), "1");
    EXPECT_FALSE(exists(dir / "second"));
}

TEST(FaultSystemTest, AHashFailingInTheMiddleIsOneOfTheCalls) {
    TempDir dir;
    writeBytes(dir / "file", "content");
    // A first run without a fault finds the number of the call that feeds the hash, so the test
    // does not depend on how many calls come before it.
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
    // The only outcome ruled out is success with the correct digest. An error, or a digest that
    // differs from the real one, passes.
    EXPECT_FALSE(sha256File(faults, dir / "file", failed) && failed == digest);
}

// A batch of three items, each asking about three files of its own with pauses that shuffle the
// threads; one call outside the batch before it and one after.
struct Batch {
    // What runItems returned: 3 when all three items succeeded, otherwise the index of the item
    // that failed, such as 1 in the fault test below.
    std::size_t answer = 0;
    Call faulted;
    std::vector<Call> log;
    // Whether the query made after the batch succeeded, which tells a single fault from one that
    // lasts.
    bool afterBatch = false;
};

Batch runBatch(const TempDir& dir, std::size_t threads, const FaultPoint& at, FaultMode mode,
               bool persistent, unsigned seed) {
    FaultSystem faults;
    // A default FaultPoint arms no fault, which is how the numbering test gets an undisturbed
    // batch.
    faults.arm(mode, at, persistent);
    (void)faults.queryFile(dir / "before");
    std::mt19937 random(seed);
    std::vector<int> pauses(9);
    // All nine pauses, of 0 to 2 ms, are drawn before the threads start, since they could not
    // share the generator without a lock. The same seed gives the same pauses. Item 1 reads the
    // one for its second call at 1 * 3 + 2 - 1 = 4.
    for (int& pause : pauses) pause = static_cast<int>(random() % 3);
    std::vector<ItemTask> tasks;
    for (std::size_t item = 0; item < 3; ++item)
        tasks.push_back({item, [&, item](const Cancellation&) {
                             for (std::size_t k = 1; k <= 3; ++k) {
                                 std::this_thread::sleep_for(
                                     std::chrono::milliseconds(pauses[item * 3 + k - 1]));
                                 const Path name = dir / (std::to_string(item) + "-" +
                                                          std::to_string(k));
                                 // An item stops at its first failed query and reports false, so
                                 // its remaining files are not asked about.
                                 if (faults.queryFile(name).presence != Presence::Present)
                                     return false;
                             }
                             return true;
                         }});
    Batch batch;
    batch.answer = runItems(tasks, threads);
    batch.afterBatch = faults.queryFile(dir / "before").presence == Presence::Present;
    batch.faulted = faults.faultedCall();
    batch.log = faults.log();
    return batch;
}

// Creates each file that runBatch asks about, with items numbered from 0 and their files from 1.
// The names must match, or an item would fail without any fault.
void writeBatchFiles(const TempDir& dir) {
    writeBytes(dir / "before", "b");
    for (int item = 0; item < 3; ++item)
        for (int k = 1; k <= 3; ++k) writeBytes(dir / (std::to_string(item) + "-" +
                                                       std::to_string(k)), "x");
}

TEST(FaultSystemItems, CallsInsideItemsAreNumberedPerItemInPlanOrder) {
    TempDir dir;
    writeBatchFiles(dir);
    const Batch batch = runBatch(dir, 3, {}, FaultMode::Fail, false, 1);
    ASSERT_EQ(batch.answer, 3u);
    // One call before the batch, three for each of three items, and one after it: 1 + 9 + 1 = 11.
    ASSERT_EQ(batch.log.size(), 11u);
    EXPECT_EQ(describe(batch.log[0]), "1 queryFile " + nativeToUtf8(dir / "before"));
    for (std::size_t i = 1; i <= 9; ++i) {
        // The log is in plan order however the threads ran. Entry 5 gives item (5 - 1) / 3 = 1 and
        // k = 4 % 3 + 1 = 2, so its point is {1, 2, 2} and its file "1-2".
        const std::size_t item = (i - 1) / 3, k = (i - 1) % 3 + 1;
        EXPECT_EQ(batch.log[i].point(), (FaultPoint{1, item + 1, k}));
        EXPECT_EQ(batch.log[i].path, dir / (std::to_string(item) + "-" + std::to_string(k)));
    }
    // The nine calls inside items do not advance the outer number: the next call outside is 2,
    // with zeros for item and call.
    EXPECT_EQ(batch.log[10].point(), (FaultPoint{2, 0, 0}));
}

// The same point is the same call, on one thread or three and however they interleave: the
// same file is faulted and the same item answers, items before it untouched.
TEST(FaultSystemItems, TheSameFaultPointGivesTheSameFaultWhateverTheInterleaving) {
    TempDir dir;
    writeBatchFiles(dir);
    // After outer call 1, the second item's second call. Items count from one in a point, so this
    // is the item with index 1 and the file "1-2".
    const FaultPoint itemOneCallTwo{1, 2, 2};
    const struct {
        FaultMode mode;
        bool persistent;
        bool afterBatch;
    } modes[] = {{FaultMode::Fail, false, true}, {FaultMode::Fail, true, false},
                 {FaultMode::Crash, false, false}};
    for (const auto& m : modes) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            // Seeds 4, 8 and 12 run on one thread, the other nine on three.
            const Batch batch =
                runBatch(dir, seed % 4 == 0 ? 1 : 3, itemOneCallTwo, m.mode, m.persistent, seed);
            SCOPED_TRACE(std::string(faultModeName(m.mode)) + " seed " + std::to_string(seed));
            // Item 0 must finish even when the fault persists or is a crash, because its calls
            // come before the fault in plan order. If it were stopped too, the answer would be 0.
            EXPECT_EQ(batch.answer, 1u);
            EXPECT_EQ(batch.faulted.point(), itemOneCallTwo);
            EXPECT_EQ(batch.faulted.path, dir / "1-2");
            // The text counts items from zero although the point counts them from one, so {1, 2,
            // 2} reads "1 item 1 call 2".
            EXPECT_EQ(describe(batch.faulted.point()), "1 item 1 call 2");
            EXPECT_EQ(batch.afterBatch, m.afterBatch);
        }
    }
}

}  // namespace
}  // namespace tolvarine::testing
