#pragma once
// The machinery under the crash states: image files, loop devices, mounts and the block
// recorder's process. Linux only, and only as root where /dev/fuse and loop devices exist.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crash_fs/block_log.h"

namespace tolvarine::crashfs {

/// One of the three file systems, with how it is made and mounted.
struct FileSystemKind {
    std::string name;
    std::uint64_t imageBytes = 0;
    std::vector<std::string> mkfs;
    std::string mountOptions;
};

/// ext4, XFS and btrfs.
const std::vector<FileSystemKind>& fileSystems();

/// Empty when this machine can run the crash states; otherwise why not (not root, no /dev/fuse,
/// no loop devices, a tool or a file system missing).
std::string unavailableReason();

/// Runs a program and waits; its exit code, or -1. Output goes to `output` when given.
int run(const std::vector<std::string>& words, std::string* output = nullptr);

/// Makes an empty image of the file system's size and formats it.
bool makeImage(const FileSystemKind& fs, const std::string& image);

/// Copies an image, only the parts that hold data (holes stay holes).
bool copyImage(const std::string& from, const std::string& to);

/// Applies writes [from, to) of the log, then those at `extra`, to an image.
bool applyWrites(const std::string& image, const std::vector<Record>& records, std::size_t from,
                 std::size_t to, const std::vector<std::size_t>& extra = {});

/// A loop device backed by a file; detached when it goes out of scope.
class LoopDevice {
public:
    LoopDevice() = default;
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    /// Attaches the file; `directIo` opens it with O_DIRECT on the loop's side.
    bool attach(const std::string& file, bool directIo = false);
    void detach();
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

/// Mounts a device; false with the mount's error in `error`.
bool mountDevice(const std::string& device, const std::string& directory,
                 const FileSystemKind& fs, std::string* error = nullptr);
/// Unmounts; true when nothing is mounted there any more.
bool unmount(const std::string& directory);
/// Forces everything of the file system at `directory` to its disk (syncfs).
bool syncFileSystem(const std::string& directory);

/// The block recorder serving `image` at `directory`/disk, logging to `log`.
class Recorder {
public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    /// Starts it and waits until "disk" is served.
    bool start(const std::string& image, const std::string& log, const std::string& directory,
               bool directIo = false);
    /// Writes a mark into the log.
    bool mark(const std::string& label) const;
    /// Unmounts it and waits for it to end; the log is complete afterwards.
    bool stop();
    std::string disk() const { return directory_ + "/disk"; }

private:
    pid_t pid_ = -1;
    std::string directory_;
};

}  // namespace tolvarine::crashfs
