// The contract of the real System as its callers rely on it. The same file runs on Linux and,
// against the Windows implementation, under Wine: only the seam and the test helpers are used.
#include "platform/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/path_text.h"
#include "support/files.h"
#include "support/long_paths.h"

namespace tolvarine {
namespace {

using testing::exists;
using testing::makeDirectories;
using testing::makeSymlink;
using testing::native;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

// Goes straight to the real implementation, so a replacement set by ScopedSystem has no effect on
// these tests.
System& os() { return realSystem(); }

// The range from tab to carriage return also takes in line feed, vertical tab and form feed. An
// empty text answers false, so callers test for emptiness separately.
bool endsWithWhiteSpace(const std::string& text) {
    return !text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'));
}

// Reads a whole file through the seam in small pieces, so that the loop runs many times.
bool readThroughSeam(const Path& path, std::string& content) {
    // Bytes are appended to content, which is not cleared first; after a failed read it still
    // holds the pieces that came before.
    const Result<FileHandle> file = os().openForReading(path);
    if (!file) return false;
    unsigned char buffer[4096];
    Result<std::size_t> got = std::size_t{0};
    // Stops on an error as well as on a read of zero bytes, the end of the file. The final
    // got.ok() tells the two apart, after the handle has been closed in either case.
    while ((got = os().readFile(*file, buffer, sizeof buffer)) && *got > 0)
        content.append(reinterpret_cast<const char*>(buffer), *got);
    os().closeFile(*file);
    return got.ok();
}

// Flushes only after a successful write but closes the handle whatever happened, so that a caller
// can go on to replace or read the file by name.
bool writeThroughSeam(const Path& path, std::string_view bytes) {
    const Result<FileHandle> file = os().createTemporary(path);
    if (!file) return false;
    const bool written = os().writeFile(*file, bytes) && os().flushFile(*file);
    os().closeFile(*file);
    return written;
}

// A path below a missing directory must count as Missing too, not as Failed, so callers need not
// check the parents first.
TEST(SystemQueries, AttributesTellMissingFromFilesAndDirectories) {
    const TempDir dir;
    writeBytes(dir / "file.txt", "x");
    makeDirectories(dir / "sub");
    const struct {
        Path path;
        Presence presence;
        bool directory;
    } cases[] = {
        {dir / "missing", Presence::Missing, false},
        {dir / "missing/deeper", Presence::Missing, false},
        {dir / "file.txt", Presence::Present, false},
        {dir / "sub", Presence::Present, true},
        {dir.path(), Presence::Present, true},
    };
    for (const auto& c : cases) {
        const Attributes attributes = os().queryAttributes(c.path);
        EXPECT_EQ(attributes.presence, c.presence) << nativeToUtf8(c.path);
        // The remaining fields describe an entry, so they are compared only where one is present.
        if (c.presence != Presence::Present) continue;
        EXPECT_EQ(attributes.directory, c.directory) << nativeToUtf8(c.path);
        EXPECT_FALSE(attributes.reparsePoint) << nativeToUtf8(c.path);
    }
}

// A directory is Present but not regular, so a caller has to look at both fields before it treats
// the path as a file.
TEST(SystemQueries, QueryFileGivesTypeAndSize) {
    const TempDir dir;
    writeBytes(dir / "five.bin", "12345");
    writeBytes(dir / "empty.bin", "");
    makeDirectories(dir / "sub");
    const struct {
        Path path;
        Presence presence;
        bool regular;
        std::uint64_t size;
    } cases[] = {
        {dir / "five.bin", Presence::Present, true, 5},
        {dir / "empty.bin", Presence::Present, true, 0},
        {dir / "sub", Presence::Present, false, 0},
        {dir / "missing", Presence::Missing, false, 0},
        {dir / "missing/deeper", Presence::Missing, false, 0},
    };
    for (const auto& c : cases) {
        const FileInfo info = os().queryFile(c.path);
        EXPECT_EQ(info.presence, c.presence) << nativeToUtf8(c.path);
        EXPECT_EQ(info.regular, c.regular) << nativeToUtf8(c.path);
        // The size is compared for regular files only; what a directory reports depends on its
        // file system.
        if (c.regular) {
            EXPECT_EQ(info.size, c.size) << nativeToUtf8(c.path);
        }
    }
}

TEST(SystemQueries, FinalPathResolvesExistingPathsOnly) {
    const TempDir dir;
    writeBytes(dir / "file.txt", "x");
    makeDirectories(dir / "sub");
    const FinalPath top = os().finalPath(dir.path());
    ASSERT_EQ(top.presence, Presence::Present);
    // Built from the resolved directory, not from dir.path(), because the temporary directory may
    // itself be reached through a link or another spelling.
    const Path expected = joinPath(top.path, native("file.txt"));
    // Three spellings of one file, two of them with dot components, must all give the same final
    // path.
    for (const Path& path : {dir / "file.txt", dir / "sub/../file.txt", dir / "./file.txt"}) {
        const FinalPath final = os().finalPath(path);
        EXPECT_EQ(final.presence, Presence::Present) << nativeToUtf8(path);
        EXPECT_EQ(final.path, expected) << nativeToUtf8(path);
    }
    EXPECT_EQ(os().finalPath(dir / "missing").presence, Presence::Missing);
    EXPECT_EQ(os().finalPath(dir / "missing/deeper").presence, Presence::Missing);
}

// Linux refuses a resolved path of PATH_MAX (ENAMETOOLONG) and Wine's final-path query stops at
// about 263 characters; real Windows names the entry.
TEST(SystemQueries, FinalPathSaysWhenAPathIsTooLongForTheSystem) {
    const TempDir dir;
    const testing::LongTree tree = testing::makeLongTree(dir.path());
    ASSERT_FALSE(tree.root.empty());
    // The near end of the same tree resolves first, so that a failure at the deep end can be put
    // down to the length alone.
    const FinalPath root = os().finalPath(tree.root);
    EXPECT_EQ(root.presence, Presence::Present);
    EXPECT_FALSE(root.tooLong);
    const FinalPath deep = os().finalPath(tree.deep);
    // Tells the systems apart at run time: a drive path counts as absolute only under the Windows
    // path rules.
    const bool windows = NativePathText::isAbsolute(pathFromAscii("C:\\x"));
    if (windows && !testing::runningUnderWine()) {
        EXPECT_EQ(deep.presence, Presence::Present);
        return;
    }
    EXPECT_EQ(deep.presence, Presence::Failed);
    EXPECT_TRUE(deep.tooLong);
    // tooLong must stay false when the lookup ends for another reason, here a missing parent.
    EXPECT_FALSE(os().finalPath(dir / "missing/x").tooLong);
}

TEST(SystemQueries, LinksAreReparsePointsAndAreFollowedByTheOtherQueries) {
    const TempDir dir;
    // Nothing has made sub yet, so this relies on writeBytes creating the parent directories.
    writeBytes(dir / "sub/target.txt", "target");
    if (!makeSymlink(dir / "sub", dir / "dirlink", true))
        GTEST_SKIP() << "the system refused to make a symbolic link";
    if (!makeSymlink(dir / "sub/target.txt", dir / "filelink", false) ||
        !makeSymlink(dir / "nothing", dir / "dangling", false))
        GTEST_SKIP() << "links to files are not shown as reparse points here (Wine)";
    // The dangling link is Present as well: queryAttributes looks at the link itself, not at what
    // it names.
    for (const char* link : {"dirlink", "filelink", "dangling"}) {
        const Attributes attributes = os().queryAttributes(dir / link);
        EXPECT_EQ(attributes.presence, Presence::Present) << link;
        EXPECT_TRUE(attributes.reparsePoint) << link;
    }
    // queryFile goes through the link, so it reports the target's type and the six bytes of its
    // content.
    const FileInfo followed = os().queryFile(dir / "filelink");
    EXPECT_EQ(followed.presence, Presence::Present);
    EXPECT_TRUE(followed.regular);
    EXPECT_EQ(followed.size, 6u);
    // The same dangling link that queryAttributes found Present is Missing here, because this
    // query follows it to a name that does not exist.
    EXPECT_EQ(os().queryFile(dir / "dangling").presence, Presence::Missing);
    const Path target = os().finalPath(dir / "sub/target.txt").path;
    // A link as the last component and a link in the middle of the path must both resolve to the
    // target's own name.
    EXPECT_EQ(os().finalPath(dir / "filelink").path, target);
    EXPECT_EQ(os().finalPath(dir / "dirlink/target.txt").path, target);
}

TEST(SystemFiles, TemporaryFileReplacesTheTargetWithTheExactBytes) {
    const TempDir dir;
    // The length is given because the text holds a zero byte; built from the bare literal, the
    // string would stop after 15 of its 21 bytes. The mixed line ends would reveal any text-mode
    // translation.
    const std::string bytes("line\nnext\r\nzero\0byte\n", 21);
    // Longer than the new content, so a replacement that merely overwrote the start would leave a
    // visible tail.
    writeBytes(dir / "target", "old content, longer than the new one");
    ASSERT_TRUE(writeThroughSeam(dir / "target.tmp", bytes));
    ASSERT_TRUE(os().replaceFile(dir / "target.tmp", dir / "target"));
    EXPECT_EQ(readBytes(dir / "target"), bytes);
    EXPECT_FALSE(exists(dir / "target.tmp"));

    // Covers the other two edges: an empty file, and a target name that does not exist yet.
    ASSERT_TRUE(writeThroughSeam(dir / "fresh.tmp", ""));
    ASSERT_TRUE(os().replaceFile(dir / "fresh.tmp", dir / "fresh"));
    EXPECT_TRUE(exists(dir / "fresh"));
    EXPECT_EQ(os().queryFile(dir / "fresh").size, 0u);
}

TEST(SystemFiles, CreateTemporaryTruncatesAndNeedsItsDirectory) {
    const TempDir dir;
    // Without truncation the end of this longer text would survive behind the single new byte.
    writeBytes(dir / "reused.tmp", "leftover from an earlier write");
    ASSERT_TRUE(writeThroughSeam(dir / "reused.tmp", "x"));
    EXPECT_EQ(readBytes(dir / "reused.tmp"), "x");
    // Opening fails when the parent is missing, and the attempt must not create that directory on
    // the way.
    EXPECT_FALSE(os().createTemporary(dir / "missing/t.tmp"));
    EXPECT_FALSE(exists(dir / "missing"));
}

TEST(SystemFiles, FailedReplaceKeepsBothFiles) {
    const TempDir dir;
    writeBytes(dir / "t.tmp", "new");
    // The target is a directory with something in it, which a file must not displace.
    makeDirectories(dir / "occupied/inside");
    EXPECT_FALSE(os().replaceFile(dir / "t.tmp", dir / "missing/target"));
    EXPECT_FALSE(os().replaceFile(dir / "t.tmp", dir / "occupied"));
    // After both failures the temporary must still be there unchanged, so a caller can retry or
    // remove it.
    EXPECT_EQ(readBytes(dir / "t.tmp"), "new");
    EXPECT_TRUE(exists(dir / "occupied/inside"));
}

TEST(SystemFiles, ReadingLoopsToTheEndOfTheFile) {
    const TempDir dir;
    std::string bytes;
    // With full reads, 70001 bytes take 17 pieces of 4096 and a last one of 369. The pattern
    // repeats every 251 bytes, which does not divide 4096, so a piece that is lost, repeated or
    // swapped with its neighbour changes the result.
    for (int i = 0; i < 70001; ++i) bytes += static_cast<char>(i * 7 % 251);
    writeBytes(dir / "big.bin", bytes);
    writeBytes(dir / "empty.bin", "");
    std::string content;
    ASSERT_TRUE(readThroughSeam(dir / "big.bin", content));
    EXPECT_EQ(content, bytes);
    // Needed because readThroughSeam appends; the first file's bytes would otherwise still be
    // there.
    content.clear();
    ASSERT_TRUE(readThroughSeam(dir / "empty.bin", content));
    EXPECT_EQ(content, "");
    EXPECT_FALSE(os().openForReading(dir / "missing.bin"));
}

TEST(SystemFiles, AppendCreatesThenAppendsAndNeverFails) {
    const TempDir dir;
    os().appendToFile(dir / "trace.log", "first\r\n");
    os().appendToFile(dir / "trace.log", "second");
    EXPECT_EQ(readBytes(dir / "trace.log"), "first\r\nsecond");
    // With its directory missing the text is simply dropped: the call reports nothing and must not
    // create the directory.
    os().appendToFile(dir / "missing/trace.log", "lost");
    EXPECT_FALSE(exists(dir / "missing"));
}

TEST(SystemFiles, DeleteAnswersDoneThenTheSystemsError) {
    const TempDir dir;
    writeBytes(dir / "doomed", "x");
    EXPECT_TRUE(os().deleteFile(dir / "doomed").ok());
    EXPECT_FALSE(exists(dir / "doomed"));
    const Result<void> again = os().deleteFile(dir / "doomed");
    ASSERT_FALSE(again.ok());
    // Rebuilding the error from its code and comparing shows that it is of the native kind, so
    // errorText looks it up among the system's own messages.
    EXPECT_EQ(again.error(), SystemError::native(again.error().code));
    EXPECT_NE(again.error().code, 0u);
    const std::string text = os().errorText(again.error());
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(endsWithWhiteSpace(text)) << text;
    // The message must differ from the one for code 0, or a failure would read like a success.
    EXPECT_NE(text, os().errorText(SystemError::native(0)));
}

TEST(SystemFiles, MoveReplacesAnExistingTarget) {
    const TempDir dir;
    writeBytes(dir / "from", "new bytes");
    writeBytes(dir / "sub/to", "old bytes, more of them");
    ASSERT_TRUE(os().moveFile(dir / "from", dir / "sub/to"));
    EXPECT_EQ(readBytes(dir / "sub/to"), "new bytes");
    EXPECT_FALSE(exists(dir / "from"));
    // The source was moved away above, so a second move has nothing to take and must report that.
    EXPECT_FALSE(os().moveFile(dir / "from", dir / "again"));
    writeBytes(dir / "stays", "x");
    // A move that fails must leave its source in place with its content.
    EXPECT_FALSE(os().moveFile(dir / "stays", dir / "missing/to"));
    EXPECT_EQ(readBytes(dir / "stays"), "x");
    // The move changed entries in two directories, the one it left and the one it entered, and
    // both must accept a flush.
    EXPECT_TRUE(os().flushDirectory(dir.path()));
    EXPECT_TRUE(os().flushDirectory(dir / "sub"));
}

TEST(SystemFiles, CopyOverwritesTheTargetAndKeepsTheSource) {
    const TempDir dir;
    writeBytes(dir / "backup", "fresh\r\nbytes");
    // At 23 bytes against the source's 12, this leaves a tail behind if the copy does not shorten
    // its target.
    writeBytes(dir / "current", "stale stale stale stale");
    // error() may be read on success as well and then carries code 0, which these checks rely on.
    EXPECT_EQ(os().copyFile(dir / "backup", dir / "current").error().code, 0u);
    EXPECT_EQ(readBytes(dir / "current"), "fresh\r\nbytes");
    EXPECT_EQ(readBytes(dir / "backup"), "fresh\r\nbytes");
    EXPECT_EQ(os().copyFile(dir / "backup", dir / "created").error().code, 0u);
    EXPECT_EQ(readBytes(dir / "created"), "fresh\r\nbytes");
    // A missing source has to be noticed before the target is touched, so the earlier content must
    // survive.
    EXPECT_NE(os().copyFile(dir / "missing", dir / "current").error().code, 0u);
    EXPECT_EQ(readBytes(dir / "current"), "fresh\r\nbytes");
    EXPECT_NE(os().copyFile(dir / "backup", dir / "missing/current").error().code, 0u);
}

TEST(SystemFiles, FlushByPathIsDoneForAFileAndFailsWithAnErrorForNothing) {
    const TempDir dir;
    writeBytes(dir / "current", "bytes");
    EXPECT_TRUE(os().flushFileAt(dir / "current").ok());
    EXPECT_EQ(readBytes(dir / "current"), "bytes");
    // Either the file alone or its directory too is missing; neither flush may pass as done, and
    // each must carry a code.
    for (const char* missing : {"missing", "missing/current"}) {
        const Result<void> flushed = os().flushFileAt(dir / missing);
        EXPECT_FALSE(flushed.ok()) << missing;
        EXPECT_NE(flushed.error().code, 0u) << missing;
    }
}

TEST(SystemDirectories, CreateDirectoryAcceptsOneThatIsThereAlready) {
    const TempDir dir;
    writeBytes(dir / "file", "x");
    EXPECT_TRUE(os().createDirectory(dir / "new"));
    EXPECT_TRUE(os().queryAttributes(dir / "new").directory);
    // A repeated call succeeds, so callers need no existence check first. The next two show the
    // limits: a file under that name is refused, and a missing parent is not created.
    EXPECT_TRUE(os().createDirectory(dir / "new"));
    EXPECT_FALSE(os().createDirectory(dir / "file"));
    EXPECT_FALSE(os().createDirectory(dir / "missing/new"));
    EXPECT_FALSE(exists(dir / "missing"));
}

TEST(SystemDirectories, RemoveTreeRemovesEverythingBelow) {
    const TempDir dir;
    writeBytes(dir / "tree/a/b/deep.txt", "deep");
    writeBytes(dir / "tree/top.txt", "top");
    makeDirectories(dir / "tree/empty");
    EXPECT_TRUE(os().removeTree(dir / "tree"));
    EXPECT_FALSE(exists(dir / "tree"));
    // Removing a tree that is already gone succeeds, so an interrupted clean-up can be run again.
    EXPECT_TRUE(os().removeTree(dir / "tree"));
}

TEST(SystemDirectories, RemoveTreeRemovesLinksWithoutFollowingThem) {
    const TempDir dir;
    writeBytes(dir / "outside/kept.txt", "kept");
    writeBytes(dir / "tree/own.txt", "own");
    if (!makeSymlink(dir / "outside", dir / "tree/link", true))
        GTEST_SKIP() << "the system refused to make a symbolic link";
    // The outcome is kept, not asserted, so that the check on the outside file runs first, even
    // where the removal itself fails.
    const bool removed = os().removeTree(dir / "tree").ok();
    EXPECT_EQ(readBytes(dir / "outside/kept.txt"), "kept");
    // Wine cannot remove a host link to a directory from the Windows side, so the tree holding
    // one stays there; that nothing outside was followed is checked above.
    if (testing::runningUnderWine()) GTEST_SKIP() << "Wine cannot remove a host link";
    EXPECT_TRUE(removed);
    EXPECT_FALSE(exists(dir / "tree"));
    // Here the path handed to removeTree is itself the link: the link has to go while the
    // directory it names keeps its file.
    ASSERT_TRUE(makeSymlink(dir / "outside", dir / "toplink", true));
    EXPECT_TRUE(os().removeTree(dir / "toplink"));
    EXPECT_FALSE(exists(dir / "toplink"));
    EXPECT_EQ(readBytes(dir / "outside/kept.txt"), "kept");
}

TEST(SystemDirectories, ListDirectoryNamesEntriesWithoutFollowingLinks) {
    const TempDir dir;
    writeBytes(dir / "tree/file.txt", "f");
    makeDirectories(dir / "tree/sub");
    writeBytes(dir / "tree/sub/inner.txt", "i");
    writeBytes(dir / "outside/other.txt", "o");
    // A path that is missing or names a file is an error with a code, so it cannot be mistaken for
    // an empty directory.
    for (const Path& refused : {dir / "missing", dir / "tree/file.txt"}) {
        const Result<std::vector<Path>> none = os().listDirectory(refused);
        ASSERT_FALSE(none) << nativeToUtf8(refused);
        EXPECT_NE(none.error().code, 0u) << nativeToUtf8(refused);
    }
    Result<std::vector<Path>> names = os().listDirectory(dir / "tree");
    ASSERT_TRUE(names);
    // The system lists entries in no promised order, so they are sorted before the comparison.
    std::sort(names->begin(), names->end());
    // Entries come back as bare names, without the directory and without the dot entries.
    // inner.txt is absent because the listing goes one level deep.
    EXPECT_EQ(*names, (std::vector<Path>{native("file.txt"), native("sub")}));
    makeDirectories(dir / "empty");
    names = os().listDirectory(dir / "empty");
    ASSERT_TRUE(names);
    EXPECT_TRUE(names->empty());
    if (!makeSymlink(dir / "outside", dir / "tree/link", true))
        GTEST_SKIP() << "the system refused to make a symbolic link";
    names = os().listDirectory(dir / "tree");
    ASSERT_TRUE(names);
    // The link is listed by name like any other entry, but the call below shows that it cannot be
    // listed itself, so a recursive walk cannot leave the tree through it.
    EXPECT_EQ(std::count(names->begin(), names->end(), native("link")), 1);
    EXPECT_FALSE(os().listDirectory(dir / "tree/link"));
}

TEST(SystemDirectories, FreeSpaceIsReported) {
    const TempDir dir;
    const Result<std::uint64_t> bytes = os().freeSpace(dir.path());
    ASSERT_TRUE(bytes);
    EXPECT_GT(*bytes, 0u);
    // A path that does not exist gives an error, not a count of zero, which would look like a full
    // disk.
    EXPECT_NE(os().freeSpace(dir / "missing/deeper").error().code, 0u);
}

// Two opens in one process stand for two helpers: both systems keep the second lock out.
TEST(SystemLocks, OneHolderAtATimeAndTheFileIsKept) {
    TempDir dir;
    const Path path = dir / "lock";
    System& sys = realSystem();
    // The answer has three forms: an error when the lock could not be tried, an empty optional
    // when another holder has it, and a handle when it was taken. Hence the double dereference
    // later on.
    const Result<std::optional<FileHandle>> first = sys.lockFile(path, 0);
    ASSERT_TRUE(first && first->has_value());
    EXPECT_TRUE(exists(path));
    const auto start = std::chrono::steady_clock::now();
    // A busy lock is an ordinary answer, not an error, and may come only after the whole 100 ms
    // have been waited out.
    const Result<std::optional<FileHandle>> busy = sys.lockFile(path, 100);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(busy->has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // Another opener that takes no lock, as a scanner does, is never kept out.
    const Result<FileHandle> reader = sys.openForReading(path);
    ASSERT_TRUE(reader);
    sys.closeFile(*reader);
    sys.unlockFile(**first);
    // With a timeout of 0 there is no second chance, so the lock must be free as soon as
    // unlockFile returns.
    const Result<std::optional<FileHandle>> second = sys.lockFile(path, 0);
    ASSERT_TRUE(second && second->has_value());
    sys.unlockFile(**second);
    // The file outlives its holders: if it were deleted on release, two helpers could end up
    // locking different files under the same name.
    EXPECT_TRUE(exists(path));
}

TEST(SystemLocks, ADirectoryOrALinkAtThePathIsRefused) {
    TempDir dir;
    makeDirectories(dir / "directory");
    EXPECT_NE(realSystem().lockFile(dir / "directory", 0).error().code, 0u);
    EXPECT_NE(realSystem().lockFile(dir / "missing/lock", 0).error().code, 0u);
    if (!makeSymlink(dir / "target", dir / "link", false))
        GTEST_SKIP() << "the system refused to make a file link";
    EXPECT_NE(realSystem().lockFile(dir / "link", 0).error().code, 0u);
    // The link's target did not exist before, so finding it now would mean that the open had gone
    // through the link and created it.
    EXPECT_FALSE(exists(dir / "target"));
}

TEST(SystemProcesses, WaitingForTheCurrentProcessTimesOut) {
    const auto start = std::chrono::steady_clock::now();
    // This process cannot end while it is waiting for itself, so running out of time is the one
    // right answer.
    EXPECT_EQ(os().waitForProcess(os().currentProcessId(), 10), WaitOutcome::TimedOut);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Half the requested 10 ms is enough, which allows for a coarse timer; the upper bound only
    // catches a wait that hangs or mistakes its unit.
    EXPECT_GE(waited, std::chrono::milliseconds(5));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(SystemProcesses, AnUnusedIdIsNoProcess) {
    // Marker values: a query that cannot open the process must leave both outputs as they were.
    std::uint64_t created = 7;
    Path image = native("untouched");
    EXPECT_EQ(os().queryProcess(0, created, image), ProcessQuery::OpenFailed);
    EXPECT_EQ(created, 7u);
    EXPECT_EQ(image, native("untouched"));
    // Ids are multiples of four on Windows; stepping by four tries each real id once.
    std::uint32_t unused = 0;
    // Tries up to 48575 ids downwards and stops at the first that cannot be opened. Ids in use may
    // overwrite created and image on the way, which is harmless as neither is read again.
    for (std::uint32_t pid = 4194300; pid > 4000000 && unused == 0; pid -= 4)
        if (os().queryProcess(pid, created, image) == ProcessQuery::OpenFailed) unused = pid;
    ASSERT_NE(unused, 0u);
    EXPECT_EQ(os().waitForProcess(unused, 10), WaitOutcome::NoSuchProcess);
}

TEST(SystemProcesses, QueryOfTheCurrentProcessGivesItsTimeAndImage) {
    std::uint64_t created = 0;
    Path image;
    ASSERT_EQ(os().queryProcess(os().currentProcessId(), created, image), ProcessQuery::Ok);
    const std::string utf8 = nativeToUtf8(image);
    // Tied to the name of the test program, so renaming its build target means changing this line.
    EXPECT_TRUE(utf8.ends_with("tests_platform") || utf8.ends_with("tests_platform.exe")) << utf8;
    EXPECT_TRUE(isAbsolutePath(image)) << utf8;
    EXPECT_NE(created, 0u);
    // A second query must give the same time and image. Ids are reused, so a caller can recognise
    // a process by its id only together with a stable creation time.
    std::uint64_t again = 0;
    Path imageAgain;
    ASSERT_EQ(os().queryProcess(os().currentProcessId(), again, imageAgain), ProcessQuery::Ok);
    EXPECT_EQ(again, created);
    EXPECT_EQ(imageAgain, image);
}

TEST(SystemProcesses, StartingAMissingExecutableFailsWithAnError) {
    const TempDir dir;
    const Result<std::uint32_t> result = os().startProcess(dir / "missing-program", dir.path());
    EXPECT_FALSE(result.ok());
    // The failure must come back from the start itself with a code, not as the id of a process
    // that ends at once.
    EXPECT_NE(result.error().code, 0u);
}

TEST(SystemProcesses, RunToExitGivesTheExitCode) {
    const TempDir dir;
    const Path helper = testing::siblingExecutable("tolvarine-helper");
    // Run without arguments the helper exits with 2, while the recover run on an empty root exits
    // with 0, so a fixed answer could not pass both.
    Result<std::uint32_t> code = os().runToExit(helper, {});
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 2u);
    code = os().runToExit(helper, {native("recover"), native("--root"), dir.path()});
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
    // A program that could not be started is an error and not an exit code; otherwise it could be
    // confused with a program that ran and failed.
    code = os().runToExit(dir / "missing-program", {});
    ASSERT_FALSE(code);
    EXPECT_NE(code.error().code, 0u);
}

// The working directory is the one asked for: the example application records where it started.
TEST(SystemProcesses, ADetachedStartRunsInTheGivenDirectory) {
    const TempDir dir;
    const Path app = testing::siblingExecutable("tolvarine-example-app");
    const Result<std::uint32_t> started = os().startDetached(app, {}, dir.path());
    ASSERT_TRUE(started.ok());
    EXPECT_NE(*started, 0u);
    // On Windows a process created after the waiter counts as gone at once (ids come back soon
    // there), so the record is polled for.
    const WaitOutcome waited = os().waitForProcess(*started, 60000);
    EXPECT_TRUE(waited == WaitOutcome::Exited || waited == WaitOutcome::NoSuchProcess);
    const std::string expected = nativeToUtf8(dir.path()) + "\n";
    // Polls up to 1000 times with 10 ms between, about ten seconds in all. The whole text is
    // compared, so a record that is only half written keeps the loop going.
    for (int i = 0; i < 1000 && readBytes(dir / "example-app-started.txt") != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readBytes(dir / "example-app-started.txt"), expected);
    // The sleep argument keeps the application running for a while, so that the wait below can
    // meet a process that is still alive.
    const Result<std::uint32_t> sleeper =
        os().startDetached(app, {native("sleep"), native("1")}, dir.path());
    ASSERT_TRUE(sleeper.ok());
    // Waiting also matters for the clean-up: Windows will not delete a directory that is still
    // some process's working directory, and dir is removed at the end of the test.
    const WaitOutcome slept = os().waitForProcess(*sleeper, 60000);
    EXPECT_TRUE(slept == WaitOutcome::Exited || slept == WaitOutcome::NoSuchProcess);
    const Result<std::uint32_t> missing =
        os().startDetached(dir / "missing-program", {}, dir.path());
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error().code, 0u);
}

TEST(SystemServices, SecureRandomFillsEveryByteAfresh) {
    unsigned char first[64] = {}, second[64] = {};
    ASSERT_TRUE(os().secureRandom(first, sizeof first));
    ASSERT_TRUE(os().secureRandom(second, sizeof second));
    // Two honest fills of 64 bytes practically never match, so equality points to a constant or
    // repeated source. The next check catches a buffer that was reported as filled but left at its
    // zeros.
    EXPECT_NE(std::string(first, first + 64), std::string(second, second + 64));
    EXPECT_NE(std::string(first, first + 64), std::string(64, '\0'));
    // A request for no bytes is valid and must succeed.
    EXPECT_TRUE(os().secureRandom(first, 0));
}

TEST(SystemServices, ClockIsInSecondsSince1970) {
    const std::int64_t now = os().currentTime();
    // The bounds catch a wrong unit or epoch: milliseconds would come out a thousand times too
    // large, and seconds counted from 1601, as Windows counts, would also pass the upper limit.
    EXPECT_GT(now, 1577836800);  // 2020-01-01
    EXPECT_LT(now, 4102444800);  // 2100-01-01
}

TEST(SystemServices, Sha256FedInPiecesGivesTheKnownDigests) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<Sha256> hash = os().createSha256();
        ASSERT_NE(hash, nullptr);
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.input.data());
        // Splits "abc" into 1 and 2 bytes and the empty input into 0 and 0, so an update of size
        // zero must succeed. The long input has 56 bytes, too many to share a 64-byte block with
        // the padding and length, so finish has to process another block.
        const std::size_t half = c.input.size() / 2;
        ASSERT_TRUE(hash->update(bytes, half));
        ASSERT_TRUE(hash->update(bytes + half, c.input.size() - half));
        unsigned char digest[32];
        ASSERT_TRUE(hash->finish(digest));
        std::string hex;
        for (const unsigned char b : digest) {
            // The high half of the byte comes first, in lower case, to match the notation of the
            // expected digests.
            hex += "0123456789abcdef"[b >> 4];
            hex += "0123456789abcdef"[b & 15];
        }
        EXPECT_EQ(hex, c.digest) << c.input;
    }
}

TEST(SystemServices, ErrorTextOfSuccessHasNoTrailingWhiteSpace) {
    // Code 0 gets a text too. Windows ends its messages with a line break, so the implementation
    // has to trim it before the text can go into a log line.
    const std::string text = os().errorText(SystemError::native(0));
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(endsWithWhiteSpace(text)) << text;
}

}  // namespace
}  // namespace tolvarine
