#pragma once
// Small fixture trees for tests: a fresh temporary directory and plain file helpers.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"

namespace tolvarine::testing {

/// A fresh, empty directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    /// A fresh directory inside `parent` instead (a file system under test, for instance).
    explicit TempDir(const Path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    /// The directory, in the file system's own form (links resolved), without a final separator.
    const Path& path() const { return path_; }
    /// The directory joined with a '/'-separated ASCII relative path.
    Path operator/(std::string_view relative) const;

private:
    Path path_;
};

/// Every entry under `root` by its '/'-separated relative path: a file's bytes, "/" for a
/// directory. The trace log, the lock file, the result and last update records (with their
/// temporary files) are left out: any command that reaches the root may write them, a refusal
/// included.
std::map<std::string, std::string> treeWithoutHelperFiles(const Path& root);

/// Writes the bytes exactly, creating missing parent directories.
void writeBytes(const Path& file, std::string_view bytes);
/// The file's bytes; empty when it cannot be read.
std::string readBytes(const Path& file);
/// True when anything exists at the path (a dangling link included).
bool exists(const Path& path);
/// Creates the directory and its parents.
void makeDirectories(const Path& path);
/// Creates a symbolic link (a directory link when `directory`); true only when the link exists
/// afterwards and the system reports it as a reparse point. Under Wine, whose CreateSymbolicLinkW
/// does nothing, the link is made on the host; Wine shows only directory links as reparse points.
bool makeSymlink(const Path& target, const Path& link, bool directory);

/// Removes a file or a tree that holds no link at once, through this side's own file functions,
/// so that the next line may create the same name again (also under Wine).
void removePlainTree(const Path& path);
/// Removes a fixture tree without following any link in it. Under Wine, which cannot remove a host
/// link from the Windows side, the host removes it.
void removeTestTree(const Path& path);

/// Makes an existing file refuse every writer, the super-user included (`on`), or writable again.
/// True when the file is then as asked; a caller skips where protection cannot be had. A file
/// left protected keeps its TempDir from being removed.
bool setWriteProtected(const Path& file, bool on);

/// What a holder shares on Windows: reading and writing (a scanner, a sync client), or nothing
/// (a program that opened the file for itself). POSIX shares everything either way.
enum class Sharing : std::uint8_t { ReadWrite, Nothing };

/// Holds an existing file open as a virus scanner or sync client does: on Windows sharing reading
/// and writing but not deletion, so that nobody may move, delete or replace it meanwhile (on POSIX
/// an ordinary open, which keeps nobody out); with Sharing::Nothing no one may open it at all.
/// Writes `marker` once the file is open, keeps it open for `ms` milliseconds, then closes it and
/// deletes `marker`. False when the file cannot be opened.
bool holdFile(const Path& file, std::uint64_t ms, const Path& marker,
              Sharing sharing = Sharing::ReadWrite);

class ChildProcess;
/// Starts tolvarine-file-holder holding `file` for `ms` milliseconds and waits until it has opened
/// it; null when it did not get that far within ten seconds. Killed, if it still holds the file,
/// when the result goes. `holder` is tolvarine-file-holder, or a copy of it under another name.
std::unique_ptr<ChildProcess> startHolder(const Path& file, std::uint64_t ms,
                                          const Path& holder = {},
                                          Sharing sharing = Sharing::ReadWrite);
/// Waits (up to a minute) until the process has ended. A wait through the seam does not serve on
/// Windows, where a process younger than the waiter counts as gone at once: the process is
/// asked about until no process has its id.
void waitForExit(std::uint32_t pid);
/// Waits (up to a minute) until the holder started for `file` has let it go.
void waitUntilLetGo(const Path& file);

/// True when the tests run under Wine, whose handling of host links differs from Windows.
bool runningUnderWine();

/// Sets an environment variable of this process; an empty value removes it.
void setEnvironment(const char* name, const char* value);

/// A program next to the running test program (".exe" appended on Windows).
Path siblingExecutable(std::string_view name);
/// Puts the helper built with the tests where an installed application finds it, directly under
/// `root` as "tolvarine-helper" (".exe" on Windows): a link on POSIX, a copy on Windows, whose
/// programs Wine cannot start through a host link. False when it could not be put there.
bool installHelper(const Path& root);
/// A program running beside the test; killed, if it still runs, when this ends.
class ChildProcess {
public:
    /// Starts the program with these arguments (word 0 is added) without waiting for it.
    ChildProcess(const Path& executable, const std::vector<NativeString>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    /// Its process id; 0 when it could not be started.
    std::uint32_t pid() const { return pid_; }
    /// Waits for its end: its exit code, or -1 when it was not started (a killed process's code
    /// means nothing).
    int wait();
    /// Ends it at once, as a crash would, and waits until it is gone. True when that ended it,
    /// false when it had already ended by itself (or was never started).
    bool kill();

private:
    std::intptr_t handle_ = 0;
    std::uint32_t pid_ = 0;
    bool running_ = false;
    bool killed_ = false;
    int code_ = -1;
};

/// Runs a program with arguments and waits; its exit code, or -1 when it could not be started.
int runProgram(const Path& executable, const std::vector<NativeString>& arguments);
/// Runs the helper built with the tests with these arguments (word 0 is added).
int runHelper(const std::vector<NativeString>& arguments);
/// Native text of ASCII (or, on POSIX, any byte) arguments.
NativeString native(std::string_view text);

}  // namespace tolvarine::testing
