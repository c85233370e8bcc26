/*
 * Runs the helper's whole entry in this process with word lists in native text and checks the exit
 * code and what is left on disk. The first tests go through the real System. The last puts a
 * counting double in front of it that throws std::bad_alloc at one chosen call, and repeats the
 * run with that call moved one further until a run ends without reaching it. After such a run an
 * undisturbed one works on the same installation and has to complete the rollback.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/entries.h"
#include "platform/program.h"
#include "support/entry_words.h"
#include "support/files.h"
#include "support/forwarding_system.h"
#include "support/release_fixture.h"

namespace tolvarine {
namespace {

using testing::native;

// The program's name is handed to callEntry apart from the words, so a list here starts at the
// command.
int runHelper(std::vector<NativeString> words) {
    return testing::callEntry(helperEntry, "tolvarine-helper", std::move(words));
}

TEST(HelperEntry, UsageErrorsTouchNoFile) {
    testing::TempDir dir;
    EXPECT_EQ(runHelper({}), 2);
    EXPECT_EQ(runHelper({native("recover"), native("--root")}), 2);
    // The root is usable here, since recover over a bare directory succeeds in the next test, so
    // the refusal with 2 comes from the added --pid words.
    EXPECT_EQ(runHelper({native("recover"), native("--root"), dir.path(), native("--pid"),
                         native("1")}),
              2);
    // The third list named this directory as its root, so a trace log begun before the words were
    // judged would show up here.
    EXPECT_FALSE(testing::exists(dir / ".tolvarine-helper-trace.log"));
}

TEST(HelperEntry, ATraceLogThatCannotBeWrittenChangesNoExitCode) {
    testing::TempDir dir;
    // A directory standing under the log's name makes appending to it fail; with nothing to roll
    // back, recover must still end with 0.
    testing::makeDirectories(dir / ".tolvarine-helper-trace.log");
    EXPECT_EQ(runHelper({native("recover"), native("--root"), dir.path()}), 0);
}

// Runs out of memory at call `failAt` of the seam, as any allocation below the entry may; counts
// the handles it hands out and takes back.
class ExhaustedAt : public testing::ForwardingSystem {
public:
    // Calls are numbered from 1: failAt 1 fails the very first counted call, and a number beyond
    // the run's last call fails none.
    explicit ExhaustedAt(int failAt) : failAt_(failAt) {}

    Attributes queryAttributes(const Path& p) override {
        // The overrides pass the real operation as a lambda to call, which may throw before
        // running it, so a failed operation has done nothing on disk.
        return call([&] { return ForwardingSystem::queryAttributes(p); });
    }
    FileInfo queryFile(const Path& p) override {
        return call([&] { return ForwardingSystem::queryFile(p); });
    }
    FinalPath finalPath(const Path& p) override {
        return call([&] { return ForwardingSystem::finalPath(p); });
    }
    Result<FileHandle> openForReading(const Path& p) override {
        // opened stands outside call: when call throws, no handle was made and none is counted.
        return opened(call([&] { return ForwardingSystem::openForReading(p); }));
    }
    Result<std::size_t> readFile(FileHandle f, unsigned char* b, std::size_t c) override {
        return call([&] { return ForwardingSystem::readFile(f, b, c); });
    }
    Result<FileHandle> createTemporary(const Path& p) override {
        return opened(call([&] { return ForwardingSystem::createTemporary(p); }));
    }
    Result<void> writeFile(FileHandle f, std::string_view bytes) override {
        return call([&] { return ForwardingSystem::writeFile(f, bytes); });
    }
    Result<void> flushFile(FileHandle f) override {
        return call([&] { return ForwardingSystem::flushFile(f); });
    }
    void closeFile(FileHandle f) override {
        // Closing bypasses call: it takes no number and can't be the call that fails, so handles
        // can still be given back after the failure.
        ++closes;
        ForwardingSystem::closeFile(f);
    }
    void appendToFile(const Path& p, std::string_view bytes) override {
        call([&] { ForwardingSystem::appendToFile(p, bytes); });
    }
    Result<void> deleteFile(const Path& p) override {
        return call([&] { return ForwardingSystem::deleteFile(p); });
    }
    Result<void> replaceFile(const Path& from, const Path& to) override {
        return call([&] { return ForwardingSystem::replaceFile(from, to); });
    }
    Result<void> createDirectory(const Path& p) override {
        return call([&] { return ForwardingSystem::createDirectory(p); });
    }
    Result<void> moveFile(const Path& from, const Path& to) override {
        return call([&] { return ForwardingSystem::moveFile(from, to); });
    }
    Result<void> moveHeldFile(FileHandle f, const Path& from, const Path& to) override {
        return call([&] { return ForwardingSystem::moveHeldFile(f, from, to); });
    }
    Result<void> flushDirectory(const Path& p) override {
        return call([&] { return ForwardingSystem::flushDirectory(p); });
    }
    Result<void> copyFile(const Path& from, const Path& to) override {
        return call([&] { return ForwardingSystem::copyFile(from, to); });
    }
    Result<void> removeTree(const Path& p) override {
        return call([&] { return ForwardingSystem::removeTree(p); });
    }
    Result<std::optional<FileHandle>> lockFile(const Path& p, std::uint32_t ms) override {
        // Three outcomes are possible: an error, a success without a handle, and a success with
        // one. Only the last adds to opens, and unlockFile balances it in closes.
        const Result<std::optional<FileHandle>> got =
            call([&] { return ForwardingSystem::lockFile(p, ms); });
        opens += got && got->has_value() ? 1 : 0;
        return got;
    }
    void unlockFile(FileHandle lock) override {
        ++closes;
        ForwardingSystem::unlockFile(lock);
    }
    FileHolder findHolder(const std::vector<Path>& paths) override {
        return call([&] { return ForwardingSystem::findHolder(paths); });
    }
    std::string errorText(const SystemError& error) override {
        return call([&] { return ForwardingSystem::errorText(error); });
    }

    // Keeps counting after the throw, so comparing it with failAt tells whether the failing call
    // was reached.
    int calls = 0;
    int opens = 0;
    int closes = 0;

private:
    // The return type follows the body, so the same template also serves appendToFile, whose body
    // returns void.
    template <class Body>
    auto call(Body body) -> decltype(body()) {
        // Equality makes this throw once per run: with failAt 3 the third call throws, and the
        // fourth goes through again, so cleanup after the failure can work.
        if (++calls == failAt_) throw std::bad_alloc();
        return body();
    }
    template <class Answer>
    Answer opened(Answer got) {
        opens += got ? 1 : 0;
        return got;
    }

    int failAt_;
};

// Wherever memory runs out, the run ends with IoFailed, every handle it took is given back, and
// the next run finishes the rollback that the interrupted one had started.
TEST(HelperEntry, AnAllocationFailureAnywhereEndsTheRunWithIoFailed) {
    // If a full run makes N counted calls, rounds 1 to N fail and round N + 1 succeeds and ends
    // the loop, after one more increment.
    int failAt = 1;
    for (bool reached = true; reached; ++failAt) {
        // A new fixture per round, because both runs below change the installation.
        testing::ReleaseFixture fixture;
        fixture.installNewRelease();
        // The new release is in place and the journal says so, which gives recover a rollback to
        // carry out.
        fixture.writeJournal("staged_moved_to_current");
        const std::vector<NativeString> recover{native("recover"), native("--root"),
                                                fixture.root()};
        ExhaustedAt exhausted(failAt);
        const int code = testing::callEntry(
            [&](int count, const NativeChar* const* words) {
                return helperEntryOver(exhausted, count, words);
            },
            "tolvarine-helper", std::vector<NativeString>(recover));
        reached = exhausted.calls >= failAt;
        // 6 is ExitCode::IoFailed, the entry's answer to an escaped exception; the round that
        // never reaches the failing call must end with 0.
        EXPECT_EQ(code, reached ? 6 : 0) << "allocation failure at call " << failAt;
        EXPECT_EQ(exhausted.opens, exhausted.closes) << "allocation failure at call " << failAt;
        // This run uses the real System on the same root, and must succeed whether the one before
        // was cut short or had already finished the rollback.
        EXPECT_EQ(runHelper(std::vector<NativeString>(recover)), 0);
        EXPECT_TRUE(fixture.holdsOldRelease()) << "allocation failure at call " << failAt;
    }
    // The loop leaves failAt at N + 2, so this demands at least 19 counted calls and keeps the
    // test from passing on a run that hardly did anything.
    EXPECT_GT(failAt, 20);
}

}  // namespace
}  // namespace tolvarine
