// Storage and cores on Linux. The seek penalty comes from sysfs, the block layer's own view of
// the disk; residency from mincore, which reads no byte and starts no read, where a read with
// RWF_NOWAIT would copy the bytes it asks about and answer only for those.
#include "platform/posix/volume.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tolvarine::posix {
namespace {

// Pages asked about per mapping: the window's address space and its answer vector stay small
// (16 KiB of answers for 4 KiB pages) whatever the file's size.
constexpr std::size_t ResidencyWindow = std::size_t{64} << 20;

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The first line of a small sysfs attribute; empty when it cannot be read.
std::string firstLine(const std::string& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "re"),
                                                               std::fclose);
    char line[64] = {};
    if (file == nullptr || std::fgets(line, sizeof line, file.get()) == nullptr) return {};
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The sysfs directory of the device, a partition replaced by its disk; empty when unlisted.
std::string diskDirectory(const std::string& sysfsRoot, unsigned major, unsigned minor) {
    const std::string link = sysfsRoot + "/dev/block/" + std::to_string(major) + ":" +
                             std::to_string(minor);
    const std::unique_ptr<char, void (*)(void*)> resolved(::realpath(link.c_str(), nullptr),
                                                          std::free);
    if (resolved == nullptr) return {};
    std::string device = resolved.get();
    if (exists(device + "/partition")) device.erase(device.rfind('/'));
    return device;
}

// Device mapper, md and loop devices stack on others: their flag is a default, not the disk's.
bool stacked(const std::string& device) {
    const std::string name = device.substr(device.rfind('/') + 1);
    return exists(device + "/dm") || exists(device + "/md") || exists(device + "/loop") ||
           name.starts_with("loop");
}

// The kernel tells a file's residency only to its owner or to whoever may write it; to anyone
// else mincore answers as if nothing were cached.
bool mayReportResidency(int fd, const struct stat& st) {
    if (st.st_uid == ::geteuid()) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::faccessat(AT_FDCWD, self.c_str(), W_OK, AT_EACCESS) == 0;
}

// Whether every page of [offset, offset + length) is resident; false in `answered` when the
// window could not be asked about.
bool windowResident(int fd, off_t offset, std::size_t length, std::vector<unsigned char>& pages,
                    std::size_t pageSize, bool& answered) {
    void* const view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, offset);
    answered = view != MAP_FAILED;
    if (!answered) return false;
    answered = ::mincore(view, length, pages.data()) == 0;
    ::munmap(view, length);
    const std::size_t count = (length + pageSize - 1) / pageSize;
    return answered && std::all_of(pages.begin(), pages.begin() + static_cast<long>(count),
                                   [](unsigned char page) { return (page & 1) != 0; });
}

}  // namespace

SeekPenalty blockDeviceSeekPenalty(const std::string& sysfsRoot, unsigned major, unsigned minor) {
    const std::string device = diskDirectory(sysfsRoot, major, minor);
    if (device.empty() || stacked(device)) return SeekPenalty::Unknown;
    const std::string rotational = firstLine(device + "/queue/rotational");
    if (rotational == "0") return SeekPenalty::None;
    return rotational == "1" ? SeekPenalty::Present : SeekPenalty::Unknown;
}

SeekPenalty volumeSeekPenalty(const Path& path) {
    struct statfs volume {};
    if (::statfs(path.c_str(), &volume) != 0) return SeekPenalty::Unknown;
    if (volume.f_type == TMPFS_MAGIC || volume.f_type == RAMFS_MAGIC) return SeekPenalty::None;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return SeekPenalty::Unknown;
    // Major 0 is an anonymous device: NFS, CIFS, FUSE, overlay, btrfs and the like.
    if (major(st.st_dev) == 0) return SeekPenalty::Unknown;
    return blockDeviceSeekPenalty("/sys", major(st.st_dev), minor(st.st_dev));
}

Residency pageResidency(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !mayReportResidency(fd, st))
        return Residency::Unknown;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return Residency::Unknown;
    const auto page = static_cast<std::size_t>(pageSize);
    std::vector<unsigned char> pages(ResidencyWindow / page);
    for (off_t offset = 0; offset < st.st_size; offset += static_cast<off_t>(ResidencyWindow)) {
        const auto length =
            std::min(ResidencyWindow, static_cast<std::size_t>(st.st_size - offset));
        bool answered = false;
        const bool resident = windowResident(fd, offset, length, pages, page, answered);
        if (!answered) return Residency::Unknown;
        if (!resident) return Residency::NotResident;
    }
    return Residency::Resident;
}

unsigned affinityCores() {
    // The set grows until the kernel's mask fits: machines of more than 1024 cores exist.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        const auto release = [](cpu_set_t* s) { CPU_FREE(s); };
        const std::unique_ptr<cpu_set_t, decltype(release)> set(CPU_ALLOC(cpus), release);
        if (set == nullptr) return 1;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        if (::sched_getaffinity(0, size, set.get()) == 0)
            return static_cast<unsigned>(std::max(1, CPU_COUNT_S(size, set.get())));
        if (errno != EINVAL) return 1;
    }
    return 1;
}

bool adviseSequentialRead(int fd) { return ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL) == 0; }

}  // namespace tolvarine::posix
