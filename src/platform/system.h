#pragma once
// The one seam to the operating system: every file, process, clock and hash service goes through
// a System the caller hands on, so that a test can wrap the real one (count calls, fail the Nth,
// simulate a crash). Failures are answered with values (an Result<void> says why a change failed;
// "not found" is an ordinary answer); only a failed allocation leaves, as std::bad_alloc
// (docs/design.md). Handles never leave the platform files: a FileHandle is an opaque number.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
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

// Declares one operation of a group's interface from its entry in operations.def.
#define TOLVARINE_SEAM_DECLARE(Return, name, Name, Parameters, Arguments, subject, Kind) \
    virtual Return name Parameters = 0;

/// Files and directories: their queries, handles, changes, locks and identities, and the
/// system's message for an error value.
class FileOperations {
public:
#define SEAM_OP(...)
#define SEAM_FILE TOLVARINE_SEAM_DECLARE
#include "platform/operations.def"
protected:
    ~FileOperations() = default;
};

/// Processes: waiting for one, identifying one, starting one, finding a file's holder.
class ProcessOperations {
public:
#define SEAM_OP(...)
#define SEAM_PROCESS TOLVARINE_SEAM_DECLARE
#include "platform/operations.def"
protected:
    ~ProcessOperations() = default;
};

/// The cryptography provider: SHA-256 and ECDSA P-256 checks.
class CryptoOperations {
public:
#define SEAM_OP(...)
#define SEAM_CRYPTO TOLVARINE_SEAM_DECLARE
#include "platform/operations.def"
protected:
    ~CryptoOperations() = default;
};

/// The wall clock and the secure random generator.
class ClockOperations {
public:
#define SEAM_OP(...)
#define SEAM_CLOCK TOLVARINE_SEAM_DECLARE
#include "platform/operations.def"
protected:
    ~ClockOperations() = default;
};

/// What the volume and the machine say about how to read: free space, seek penalty, page
/// residency, cores, read-ahead.
class VolumeHints {
public:
#define SEAM_OP(...)
#define SEAM_VOLUME TOLVARINE_SEAM_DECLARE
#include "platform/operations.def"
protected:
    ~VolumeHints() = default;
};

#undef TOLVARINE_SEAM_DECLARE

/// The operating-system services of the helper, every operation of operations.def, by group. Each
/// real implementation maps them to its system; a function may take the one group it needs.
class System : public FileOperations,
               public ProcessOperations,
               public CryptoOperations,
               public ClockOperations,
               public VolumeHints {
public:
    virtual ~System() = default;
};

/// Whether an error of openForHolding means that another process holds the file for writing
/// (Windows: ERROR_SHARING_VIOLATION); never on POSIX, where nothing keeps a file from a reader.
bool isHeldForWriting(const SystemError& error);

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
