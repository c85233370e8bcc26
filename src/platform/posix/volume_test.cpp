#include "platform/posix/volume.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/files.h"

namespace fs = std::filesystem;

namespace tolvarine::posix {
namespace {

// A sysfs tree of its own: /dev/block/MAJ:MIN links to a device directory, as the kernel's do.
class FakeSysfs {
public:
    void device(const std::string& numbers, const std::string& directory,
                const std::string& rotational) {
        const fs::path device = root() / "devices" / directory;
        fs::create_directories(device);
        fs::create_directories(root() / "dev/block");
        fs::create_symlink(device, root() / "dev/block" / numbers);
        if (rotational.empty()) return;
        fs::create_directories(device / "queue");
        std::ofstream(device / "queue/rotational") << rotational << "\n";
    }
    void mark(const std::string& directory, const std::string& entry, bool asDirectory) {
        const fs::path at = root() / "devices" / directory / entry;
        if (asDirectory) fs::create_directories(at);
        else std::ofstream(at) << "1\n";
    }
    fs::path root() const { return fs::path(dir_.path()); }

private:
    testing::TempDir dir_;
};

TEST(BlockDeviceSeekPenalty, FollowsAPartitionToItsDiskAndDistrustsStackedDevices) {
    FakeSysfs sys;
    sys.device("254:0", "virtio1/block/vda", "1");
    sys.device("254:1", "virtio1/block/vda/vda1", "");
    sys.mark("virtio1/block/vda/vda1", "partition", false);
    sys.device("259:0", "nvme/block/nvme0n1", "0");
    sys.device("253:0", "virtual/block/dm-0", "0");
    sys.mark("virtual/block/dm-0", "dm", true);
    sys.device("9:0", "virtual/block/md0", "0");
    sys.mark("virtual/block/md0", "md", true);
    sys.device("7:0", "virtual/block/loop0", "0");
    sys.device("8:0", "pci/block/sda", "2");
    const struct {
        unsigned major, minor;
        SeekPenalty expected;
    } cases[] = {
        {254, 0, SeekPenalty::Present}, {254, 1, SeekPenalty::Present},
        {259, 0, SeekPenalty::None},    {253, 0, SeekPenalty::Unknown},
        {9, 0, SeekPenalty::Unknown},   {7, 0, SeekPenalty::Unknown},
        {8, 0, SeekPenalty::Unknown},   {8, 16, SeekPenalty::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(blockDeviceSeekPenalty(sys.root().string(), c.major, c.minor), c.expected)
            << c.major << ":" << c.minor;
}

TEST(VolumeSeekPenalty, MemoryFileSystemsHaveNoneAndMissingPathsAreUnknown) {
    if (fs::exists("/dev/shm")) {
        EXPECT_EQ(volumeSeekPenalty("/dev/shm"), SeekPenalty::None);
    }
    EXPECT_EQ(volumeSeekPenalty("/no/such/place/at/all"), SeekPenalty::Unknown);
}

// The file's pages are in the cache right after it is written; once written back and dropped
// they are not, and mincore says so without reading them in again.
TEST(PageResidency, TellsCachedPagesFromDroppedOnes) {
    const testing::TempDir dir;
    const Path file = dir / "media.pak";
    testing::writeBytes(file, std::string(3 << 20, 'm'));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string bytes(3 << 20, '\0');
    ASSERT_EQ(::read(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(pageResidency(fd), Residency::Resident);
    ASSERT_EQ(::fdatasync(fd), 0);
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    EXPECT_EQ(pageResidency(fd), Residency::NotResident);
    EXPECT_EQ(pageResidency(fd), Residency::NotResident);
    ::close(fd);
}

TEST(PageResidency, AnEmptyFileIsResidentAndNoFileIsUnknown) {
    const testing::TempDir dir;
    testing::writeBytes(dir / "empty", "");
    const int fd = ::open((dir / "empty").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pageResidency(fd), Residency::Resident);
    ::close(fd);
    EXPECT_EQ(pageResidency(fd), Residency::Unknown);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_EQ(pageResidency(pipeEnds[0]), Residency::Unknown);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

// The kernel would answer "nothing cached" to someone who neither owns the file nor may write it:
// that is no answer, and the helper must not take it for one.
TEST(PageResidency, UnknownForAFileTheCallerNeitherOwnsNorMayWrite) {
    const testing::TempDir dir;
    const Path file = dir / "things.pak";
    testing::writeBytes(file, std::string(1 << 20, 't'));
    const bool root = ::geteuid() == 0;
    const int fd = ::open(root ? file.c_str() : "/etc/passwd", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (!root) {
        EXPECT_EQ(pageResidency(fd), Residency::Unknown);
    } else {
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        EXPECT_EQ(pageResidency(fd), Residency::Resident);
        ASSERT_EQ(::seteuid(65534), 0);
        const Residency asNobody = pageResidency(fd);
        ASSERT_EQ(::seteuid(0), 0);
        EXPECT_EQ(asNobody, Residency::Unknown);
    }
    ::close(fd);
}

// affinityCores asks for the calling thread's set, which a new thread inherits from the process
// and which taskset sets for the whole process.
TEST(AffinityCores, CountsOnlyTheCoresTheThreadMayUse) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(affinityCores(), static_cast<unsigned>(CPU_COUNT(&all)));
    unsigned restricted = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        if (::sched_setaffinity(0, sizeof one, &one) == 0) restricted = affinityCores();
    }).join();
    EXPECT_EQ(restricted, 1u);
}

TEST(AdviseSequentialRead, TakenForAFileRefusedForAPipe) {
    const testing::TempDir dir;
    testing::writeBytes(dir / "core.pak", "core");
    const int fd = ::open((dir / "core.pak").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(adviseSequentialRead(fd));
    ::close(fd);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_FALSE(adviseSequentialRead(pipeEnds[0]));
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

}  // namespace
}  // namespace tolvarine::posix
