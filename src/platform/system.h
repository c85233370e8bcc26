#pragma once
// The one seam to the operating system: every file, process, clock and hash service goes through
// a System the caller hands on, so that a test can wrap the real one (count calls, fail the Nth,
// simulate a crash). Failures are answered with values (an IoResult says why a change failed;
// "not found" is an ordinary answer); only a failed allocation leaves, as std::bad_alloc
// (docs/design.md). Handles never leave the platform files: a FileHandle is an opaque number.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_result.h"
#include "platform/native.h"
#include "platform/signature.h"

namespace tolvarine {

/// How a file-system query ended: the entry is there, nothing is there (the path or a directory
/// on its way was not found), or the system failed to answer (access denied, a device error).
enum class Presence : std::uint8_t { Present, Missing, Failed };

/// The attribute word of one entry, its last component not followed.
struct Attributes {
    Presence presence = Presence::Failed;
    bool directory = false;
    /// The entry stands for another name, so it counts as a link: a symbolic link, junction,
    /// mount point, any other name surrogate or an App Execution Alias; not other reparse points
    /// (a cloud-file placeholder, a deduplicated file).
    bool reparsePoint = false;
};

/// What a path leads to once every link is followed.
struct FileInfo {
    Presence presence = Presence::Failed;
    bool regular = false;
    std::uint64_t size = 0;
};

/// The final path of an existing entry, as the file system reports it.
struct FinalPath {
    Presence presence = Presence::Failed;
    Path path;
    /// Only with Failed: the system cannot name the entry because its path is longer than it
    /// takes or gives (Windows: ERROR_FILENAME_EXCED_RANGE, ERROR_INSUFFICIENT_BUFFER, or Wine's
    /// ERROR_MORE_DATA past about 263 characters; POSIX: ENAMETOOLONG).
    bool tooLong = false;
};

/// An open file, meaningful only to the System that returned it.
using FileHandle = std::intptr_t;

/// Why a wait for a process ended.
enum class WaitOutcome : std::uint8_t { Exited, NoSuchProcess, TimedOut, Failed };

/// How far a process query got: the times are read first, then whether the process still runs
/// (TimesFailed also when that cannot be told), then the image path. Exited: the process has
/// ended but the system still knows it (a zombie on Linux, a process whose handle is still open
/// on Windows).
enum class ProcessQuery : std::uint8_t { Ok, OpenFailed, TimesFailed, ImageFailed, Exited };

/// A process that has a file open.
struct FileHolder {
    std::uint32_t pid = 0;  ///< 0 when no holder is known
    Path image;  ///< the full path of its executable image; empty when only the id is known
};
/// How a wait for a file lock ended: held now, still held by another when the wait ran out, or
/// the lock file could not be opened, created or locked.
enum class LockOutcome : std::uint8_t { Acquired, Busy, Failed };

/// The answer of lockFile: the outcome, and the system's error value when it Failed.
struct [[nodiscard]] LockResult {
    LockOutcome outcome = LockOutcome::Failed;
    ErrorCode error = 0;
};

/// The result of starting a process.
struct [[nodiscard]] StartResult {
    bool started = false;
    std::uint32_t pid = 0;
    ErrorCode error = 0;  ///< the system's error value when not started
};

/// An incremental SHA-256 computation. Every call answers false once the provider has failed.
class Sha256 {
public:
    virtual ~Sha256() = default;
    /// Feeds exactly `size` bytes.
    virtual bool update(const unsigned char* data, std::size_t size) = 0;
    /// Writes the 32-byte digest; the object may not be fed afterwards.
    virtual bool finish(unsigned char (&digest)[32]) = 0;
};

/// Whether reading several files of one volume at once makes its device seek between them.
enum class SeekPenalty : std::uint8_t { None, Present, Unknown };

/// Whether an open file's pages are all in the system's cache, so that reading it waits on no
/// device.
enum class Residency : std::uint8_t { Resident, NotResident, Unknown };

/// What names a file and dates its content: a file replaced under its name has another device or
/// index, a file written another size or time. Two identities are alike only when both are known.
struct FileIdentity {
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t index = 0;  ///< the inode, or the file index on Windows
    std::uint64_t size = 0;
    std::int64_t modified = 0;  ///< the last write, in the system's finest ticks
    std::int64_t changed = 0;  ///< the last change of data or attributes (a rename may set it)
};

/// The operating-system services of the helper. Each real implementation maps them to its system.
class System {
public:
    virtual ~System() = default;

    /// Attributes of the entry at `path`; a final symbolic link is not followed.
    virtual Attributes queryAttributes(const Path& path) = 0;
    /// Type and size of what `path` names once links are followed.
    virtual FileInfo queryFile(const Path& path) = 0;
    /// The final path of an existing entry: links and junctions followed, stored letter case,
    /// no `\\?\` prefix on Windows.
    virtual FinalPath finalPath(const Path& path) = 0;

    /// Opens a file for reading raw bytes, other openers still allowed to read and write it;
    /// the error says why it could not be opened.
    virtual IoResult openForReading(const Path& path, FileHandle& file) = 0;
    /// Opens a file for reading raw bytes and, later, for moveHeldFile. On Windows it is opened
    /// with DELETE access and others may only read it meanwhile: no one can write, replace,
    /// rename or delete it while the handle is open, and a file that another process holds for
    /// writing answers ERROR_SHARING_VIOLATION (32). On POSIX it is openForReading: nothing keeps
    /// a writer out, so a change can only be detected (openIdentity, entryIdentity).
    virtual IoResult openForHolding(const Path& path, FileHandle& file) = 0;
    /// Reads up to `capacity` bytes; `got` is 0 at the end of the file and after a read error.
    virtual IoResult readFile(FileHandle file, unsigned char* buffer, std::size_t capacity,
                              std::size_t& got) = 0;
    /// Creates or truncates a file for writing that no one else may open meanwhile; a symbolic
    /// link at `path` is not followed.
    virtual IoResult createTemporary(const Path& path, FileHandle& file) = 0;
    /// Writes all bytes; done only when every byte was written.
    virtual IoResult writeFile(FileHandle file, std::string_view bytes) = 0;
    /// Forces the file's data to stable storage.
    virtual IoResult flushFile(FileHandle file) = 0;
    /// Closes a handle from openForReading, openForHolding or createTemporary.
    virtual void closeFile(FileHandle file) = 0;

    /// Appends bytes to a file, creating it when missing; one open, write and close. Never fails
    /// its caller: errors are dropped.
    virtual void appendToFile(const Path& path, std::string_view bytes) = 0;

    /// Deletes a file; the deletion is on stable storage once flushDirectory is done for its
    /// directory.
    virtual IoResult deleteFile(const Path& path) = 0;
    /// Renames `from` over `to` in one step. The rename is on stable storage once flushDirectory
    /// is done for the directory of `to` (the same as that of `from`).
    virtual IoResult replaceFile(const Path& from, const Path& to) = 0;
    /// Creates one directory; done also when a directory is there already.
    virtual IoResult createDirectory(const Path& path) = 0;
    /// Moves a file, replacing an existing `to`; across volumes a copy (flushed) and a delete. It
    /// is on stable storage once flushDirectory is done for the directories of `from` and `to`.
    virtual IoResult moveFile(const Path& from, const Path& to) = 0;
    /// Moves the file that `file` (from openForHolding, lying at `from`) holds to `to` on the same
    /// volume, replacing an existing `to`. Windows renames through the handle, so the file moved
    /// is the one held whatever lies at `from` now; POSIX renames `from`. Durable exactly as
    /// moveFile is; `file` stays open.
    virtual IoResult moveHeldFile(FileHandle file, const Path& from, const Path& to) = 0;
    /// Puts the names added to, replaced in and removed from a directory by moveFile, moveHeldFile,
    /// replaceFile and deleteFile on stable storage.
    virtual IoResult flushDirectory(const Path& directory) = 0;
    /// Copies a file over `to` (created when missing). The copy is on stable storage only once
    /// flushFileAt(`to`) is done.
    virtual IoResult copyFile(const Path& from, const Path& to) = 0;
    /// Puts the data of the file at `path`, and its name in its directory, on stable storage.
    virtual IoResult flushFileAt(const Path& path) = 0;
    /// Removes a directory tree. A link or junction inside it is removed as a link, never followed.
    virtual IoResult removeTree(const Path& path) = 0;
    /// The names of a directory's entries, "." and ".." left out, in no set order. A link among
    /// them is named, never followed; a link at `directory` itself is refused. False, `names`
    /// untouched, when the directory cannot be opened or read.
    virtual bool listDirectory(const Path& directory, std::vector<Path>& names) = 0;
    /// Free bytes on the volume of `path` available to the caller.
    virtual bool freeSpace(const Path& path, std::uint64_t& bytes) = 0;

    /// Opens the file at `path`, created when missing (a link or reparse point there is refused),
    /// and takes an exclusive lock on it, waiting up to `timeoutMs` while another process holds
    /// it. Other openers that take no lock are never kept out. On Acquired `lock` holds it until
    /// unlockFile; no started process inherits it, and the system drops it when its holder dies.
    virtual LockResult lockFile(const Path& path, std::uint32_t timeoutMs, FileHandle& lock) = 0;
    /// Releases a lock from lockFile and closes its handle.
    virtual void unlockFile(FileHandle lock) = 0;

    /// Waits up to `timeoutMs` for the process to end.
    virtual WaitOutcome waitForProcess(std::uint32_t pid, std::uint32_t timeoutMs) = 0;
    /// Creation time (FILETIME ticks on Windows, 100-ns ticks since boot on Linux) and image path
    /// of a process that still runs. `created` is written once the times were read (Exited and
    /// ImageFailed included), `image` only on Ok.
    virtual ProcessQuery queryProcess(std::uint32_t pid, std::uint64_t& created, Path& image) = 0;
    /// Starts an executable with no arguments (its quoted path as the whole command line on
    /// Windows) in `workingDirectory`, without waiting for it. It inherits no handle or descriptor
    /// (POSIX: the standard streams are the null device, and it runs in a session of its own).
    virtual StartResult startProcess(const Path& executable, const Path& workingDirectory) = 0;
    /// The calling process's id.
    virtual std::uint32_t currentProcessId() = 0;
    /// The first process other than this one that the system knows to hold one of `paths` open
    /// (Windows: the Restart Manager; Linux: the descriptors under /proc); pid 0 when there is
    /// none or the system cannot tell. Only for a trace line after a failed step.
    virtual FileHolder findHolder(const std::vector<Path>& paths) = 0;
    /// Starts an executable with these arguments (word 0, the path, is added) in
    /// `workingDirectory`, detached so that it outlives the caller: it inherits no handle or
    /// descriptor, not even the standard streams (the null device on POSIX), and runs in a
    /// session (process group) of its own. True in `started` once it runs.
    virtual StartResult startDetached(const Path& executable,
                                      const std::vector<NativeString>& arguments,
                                      const Path& workingDirectory) = 0;
    /// Runs an executable with these arguments (word 0 is added), inheriting no handle or
    /// descriptor but standard input, output and error, and waits for it. True with `exitCode`
    /// set when it was started and ended by returning or exiting.
    virtual bool runToExit(const Path& executable, const std::vector<NativeString>& arguments,
                           std::uint32_t& exitCode) = 0;
    /// Fills the buffer from the system's cryptographically secure generator; false when it
    /// cannot give every byte.
    virtual bool secureRandom(unsigned char* buffer, std::size_t size) = 0;

    /// Whole seconds since 1970-01-01 UTC.
    virtual std::int64_t currentTime() = 0;
    /// A fresh SHA-256 computation, or null when the provider cannot be opened.
    virtual std::unique_ptr<Sha256> createSha256() = 0;
    /// The system's message for an error value, trailing white space removed; "unknown error"
    /// where it has none.
    virtual std::string errorText(ErrorCode code) = 0;

    /// Whether the storage under `path` incurs a seek penalty (Windows: the device's seek-penalty
    /// property; Linux: the disk's rotational flag, a partition answering for its disk, memory
    /// file systems none). Unknown whenever the system cannot tell: device mapper, loop, md and
    /// network volumes, a failed query, the property unsupported (Wine).
    virtual SeekPenalty querySeekPenalty(const Path& path) = 0;
    /// Whether every page of a file from openForReading is in the page cache now; it reads no
    /// byte and starts no read. Unknown where the system cannot report it (Windows; on Linux a
    /// file the caller neither owns nor may write).
    virtual Residency queryResidency(FileHandle file) = 0;
    /// How many cores this process may run on (its affinity), at least 1.
    virtual unsigned usableCores() = 0;
    /// Tells the system that `file` (from openForReading) is read once, from start to end, in
    /// large blocks. True when the system took the hint; a hint changes no answer.
    virtual bool adviseSequential(FileHandle file) = 0;
    /// Checks an ECDSA P-256 / SHA-256 signature over `message` under `publicKey`, a DER
    /// SubjectPublicKeyInfo, where `signature` is a DER ECDSA-Sig-Value (what `openssl dgst
    /// -sha256 -sign` writes). Every system gives the same verdict for the same bytes. Safe to
    /// call from several threads at once.
    virtual SignatureCheck verifySignature(std::string_view publicKey, std::string_view signature,
                                           std::string_view message) = 0;
    /// The identity of a file from openForReading, as the open file is now. Unknown on failure.
    virtual FileIdentity openIdentity(FileHandle file) = 0;
    /// The identity of the entry at `path`, a final link not followed (lstat; on Windows the
    /// entry opened as a reparse point). Unknown when there is none or it cannot be queried.
    virtual FileIdentity entryIdentity(const Path& path) = 0;
};

/// Whether an error of openForHolding means that another process holds the file for writing
/// (Windows: ERROR_SHARING_VIOLATION); never on POSIX, where nothing keeps a file from a reader.
bool isHeldForWriting(ErrorCode error);

/// The real implementation for the build's operating system.
System& realSystem();

/// Closes a FileHandle through the System that opened it when it goes out of scope.
class ScopedFile {
public:
    ScopedFile(System& system, FileHandle file) : system_(system), file_(file) {}
    ~ScopedFile() { reset(); }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    FileHandle get() const { return file_; }
    /// Closes now (idempotent).
    void reset() {
        if (open_) system_.closeFile(file_);
        open_ = false;
    }

private:
    System& system_;
    FileHandle file_;
    bool open_ = true;
};

}  // namespace tolvarine
