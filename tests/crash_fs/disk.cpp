// Loop devices and mounts through their system calls, so that a crash state costs no process
// starts beyond the helper's own; mkfs and the recorder are programs.
#include "crash_fs/disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "support/files.h"

// Builds, serves and mounts the disks that crash states live on. An image is formatted by
// makeImage, served as a file by the Recorder, turned into a block device by LoopDevice and
// mounted by mountDevice; copyImage and applyWrites rebuild a disk from an image and logged
// writes. Teardown runs the other way, unmount, detach, then stop, because each layer keeps the
// one below it busy. LoopDevice owns a descriptor and Recorder a child process, and their
// destructors release them. Failed system calls come back as false or -1.
extern char** environ;

namespace tolvarine::crashfs {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Tries every 10 ms and once more after the last sleep, so 5000 ms means up to 501 tries. Time
// spent inside ready() is not counted.
bool waitFor(const std::function<bool()>& ready, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

// Lines there read "nodev", a tab and the name, or just a tab and the name. The name must end the
// line and follow the tab, so "xfs" is not found in a line that ends in "vxfs".
bool fileSystemKnown(const std::string& name) {
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line))
        if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(),
                                                       name) == 0 &&
            (line.size() == name.size() || line[line.size() - name.size() - 1] == '\t'))
            return true;
    return false;
}

// One call may copy less than asked, so the loop moves on by what was copied. A result of 0 is a
// failure too, otherwise a source that ends early would keep it looping.
bool copyRange(int in, int out, off_t from, off_t to) {
    while (from < to) {
        // The call advances the offset it is given, so it gets a scratch copy; source and target
        // use the same position, which keeps every block in its place.
        off_t at = from;
        const ssize_t n = ::copy_file_range(in, &at, out, &at, static_cast<size_t>(to - from), 0);
        if (n <= 0) return false;
        from += n;
    }
    return true;
}

}  // namespace

// In each entry the first word of the mkfs command is the program that unavailableReason() looks
// for, and makeImage appends the image path as the last word. XFS needs nouuid because copies of
// an image share one UUID, and it refuses to mount a second file system with a UUID already
// mounted.
const std::vector<FileSystemKind>& fileSystems() {
    // ext4 initialises its tables at mkfs time, so no background thread writes into a recording;
    // btrfs is kept from discarding, which the recorder does not serve.
    static const std::vector<FileSystemKind> kinds{
        {"ext4",
         64 * MiB,
         {"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"},
         "noinit_itable"},
        {"xfs", 320 * MiB, {"mkfs.xfs", "-q", "-f"}, "nouuid"},
        {"btrfs", 256 * MiB, {"mkfs.btrfs", "-q", "-f"}, "nodiscard"},
    };
    return kinds;
}

// Gives the first obstacle found. Root is checked first, since loading a kernel module further
// down needs it.
std::string unavailableReason() {
    if (::geteuid() != 0) return "the crash states need root (loop devices and mounts)";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse on this machine";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "no loop devices on this machine";
    if (::access(testing::siblingExecutable("tolvarine-block-recorder").c_str(), X_OK) != 0)
        return "the block recorder was not built";
    for (const FileSystemKind& fs : fileSystems()) {
        // The lookup goes through sh because "command" is built into the shell.
        if (run({"sh", "-c", "command -v " + fs.mkfs[0]}) != 0)
            return fs.mkfs[0] + " is not installed";
        // The kernel lists only file systems that are built in or already loaded, so a missing one
        // gets a chance to load as a module.
        if (!fileSystemKnown(fs.name) && run({"modprobe", fs.name}) != 0)
            return "the kernel has no " + fs.name;
    }
    return {};
}

// The program is searched for in PATH, and its standard output and error share one pipe. A program
// ended by a signal gives -1, as does one that could not be started.
int run(const std::vector<std::string>& words, std::string* output) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the duplicates on 1 and 2
    // do not inherit the flag and stay open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    char buffer[4096];
    // The pipe is drained before the wait, even when nobody wants the output, because a child
    // blocked on a full pipe would never exit. The loop ends only once all write ends are closed,
    // hence the parent's is closed above.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        if (output != nullptr) output->append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    // The spawn result is tested first, as pid names a child only when the spawn succeeded.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool makeImage(const FileSystemKind& fs, const std::string& image) {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Extending the empty file gives it its full size without allocating blocks, so copyImage
    // later has little to copy.
    const bool sized = ::ftruncate(fd, static_cast<off_t>(fs.imageBytes)) == 0;
    ::close(fd);
    std::vector<std::string> words = fs.mkfs;
    words.push_back(image);
    return sized && run(words) == 0;
}

// A reflink where the file system has one; otherwise the data extents alone.
bool copyImage(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    struct stat st {};
    bool copied = in >= 0 && out >= 0 && ::fstat(in, &st) == 0;
    // Cloning fails where the file system has no reflinks or the two files lie on different ones;
    // any failure leads to the copy by extents.
    if (copied && ::ioctl(out, FICLONE, in) != 0) {
        // The full size is set first, so a hole at the end of the image is kept although no data
        // is copied there.
        copied = ::ftruncate(out, st.st_size) == 0;
        for (off_t data = 0; copied;) {
            data = ::lseek(in, data, SEEK_DATA);
            // No data after this offset: the rest is a hole, and the copy is complete.
            if (data < 0) break;
            const off_t hole = ::lseek(in, data, SEEK_HOLE);
            copied = hole > data && copyRange(in, out, data, hole);
            data = hole;
        }
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return copied;
}

// Indexes count all records, but only writes change the image. With from 3, to 6 and extra {8},
// records 3, 4 and 5 are applied and then 8, as if 6 and 7 had never reached the disk. The order
// matters, since a later write to the same offset must win.
bool applyWrites(const std::string& image, const std::vector<Record>& records, std::size_t from,
                 std::size_t to, const std::vector<std::size_t>& extra) {
    const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = true;
    auto put = [&](const Record& r) {
        if (r.kind != RecordKind::Write) return;
        // The first failed or short write stops all later ones and stays the result.
        written = written && ::pwrite(fd, r.bytes.data(), r.bytes.size(),
                                      static_cast<off_t>(r.offset)) ==
                                 static_cast<ssize_t>(r.bytes.size());
    };
    for (std::size_t i = from; i < to; ++i) put(records[i]);
    for (const std::size_t i : extra) put(records[i]);
    ::close(fd);
    return written;
}

LoopDevice::~LoopDevice() { detach(); }

// A free device can be taken by another process between the two calls: then try the next.
bool LoopDevice::attach(const std::string& file, bool directIo) {
    // An object holds one device at a time, so an earlier one is released first.
    detach();
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int backing = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    for (int attempt = 0; control >= 0 && backing >= 0 && attempt < 20 && fd_ < 0; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) break;
        const std::string path = "/dev/loop" + std::to_string(number);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        loop_config config{};
        config.fd = static_cast<__u32>(backing);
        config.info.lo_flags = directIo ? LO_FLAGS_DIRECT_IO : 0;
        // Backing file and flags are set in a single call, so the device never runs without the
        // requested I/O mode. If another process took the number, the call fails and the loop asks
        // for a new one, up to 20 times.
        if (fd >= 0 && ::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            fd_ = fd;
            path_ = path;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    if (control >= 0) ::close(control);
    // The kernel holds its own reference to the backing file once the device is configured.
    if (backing >= 0) ::close(backing);
    return fd_ >= 0;
}

void LoopDevice::detach() {
    // Makes a second call harmless, so the destructor may follow an explicit detach.
    if (fd_ < 0) return;
    // A device still busy for a moment after its unmount is detached once it is free.
    for (int attempt = 0; attempt < 100 && ::ioctl(fd_, LOOP_CLR_FD) != 0 && errno == EBUSY;
         ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool mountDevice(const std::string& device, const std::string& directory,
                 const FileSystemKind& fs, std::string* error) {
    if (::mount(device.c_str(), directory.c_str(), fs.name.c_str(), 0,
                fs.mountOptions.c_str()) == 0)
        return true;
    if (error != nullptr) *error = std::strerror(errno);
    return false;
}

// EINVAL counts as success because it is the answer for a directory where nothing is mounted. A
// busy mount is tried again for about 5 s.
bool unmount(const std::string& directory) {
    return waitFor([&] { return ::umount2(directory.c_str(), 0) == 0 || errno == EINVAL; }, 5000);
}

// Any descriptor on the file system will do for syncfs, so the directory itself is opened.
bool syncFileSystem(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

Recorder::~Recorder() { stop(); }

// The served file appears only once the recorder has mounted its directory, so a non-zero size is
// the sign that it is ready. After a timeout the child is still held in pid_, and stop() or the
// destructor ends it.
bool Recorder::start(const std::string& image, const std::string& log,
                     const std::string& directory, bool directIo) {
    directory_ = directory;
    const std::string program = testing::siblingExecutable("tolvarine-block-recorder");
    std::vector<std::string> words{program, image, log, directory};
    if (directIo) words.push_back("--direct-io");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        return false;
    }
    return waitFor(
        [&] {
            struct stat st {};
            return ::stat(disk().c_str(), &st) == 0 && st.st_size > 0;
        },
        10000);
}

bool Recorder::mark(const std::string& label) const {
    const int fd = ::open((directory_ + "/mark").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The label must go out in one write; a partial one is reported as a failure.
    const bool written = ::write(fd, label.data(), label.size()) ==
                         static_cast<ssize_t>(label.size());
    ::close(fd);
    return written;
}

bool Recorder::stop() {
    if (pid_ < 0) return true;
    const bool unmounted = unmount(directory_);
    // If the unmount failed the recorder would go on serving, and the wait below could last
    // forever without this signal.
    if (!unmounted) ::kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) &&
                       WEXITSTATUS(status) == 0;
    pid_ = -1;
    // True needs both a clean unmount and exit code 0 from the recorder.
    return unmounted && ended;
}

}  // namespace tolvarine::crashfs
