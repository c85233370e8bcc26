// The recording is faithful: what is written to the loop device reaches the log as writes, and a
// flush of the device reaches it as a barrier after them, whichever way the loop device does its
// I/O on its backing file.
#include "crash_fs/disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/files.h"

namespace tolvarine::crashfs {
namespace {

struct Probe {
    bool loopDirectIo;
    bool recorderDirectIo;
};

class LoopFlush : public ::testing::TestWithParam<Probe> {};

// One block written through the device's cache and one past it, each followed by an fsync of
// the device: the log must read write, barrier, write, barrier.
TEST_P(LoopFlush, ArrivesAsABarrierAfterTheWrites) {
    if (const std::string why = unavailableReason(); !why.empty()) GTEST_SKIP() << why;
    const Probe probe = GetParam();
    testing::TempDir dir;
    const std::string image = dir / "image", log = dir / "log", served = dir / "served";
    testing::makeDirectories(served);
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
        ::close(fd);
    }
    Recorder recorder;
    ASSERT_TRUE(recorder.start(image, log, served, probe.recorderDirectIo));
    {
        LoopDevice loop;
        ASSERT_TRUE(loop.attach(recorder.disk(), probe.loopDirectIo));
        alignas(4096) static char block[4096];
        for (const int flags : {O_WRONLY, O_WRONLY | O_DIRECT}) {
            block[0] = static_cast<char>(flags & O_DIRECT ? 'D' : 'B');
            const int fd = ::open(loop.path().c_str(), flags | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, block, sizeof block, flags & O_DIRECT ? 8192 : 0), 4096);
            ASSERT_EQ(::fsync(fd), 0);
            ::close(fd);
        }
    }
    ASSERT_TRUE(recorder.stop());
    std::vector<Record> records;
    ASSERT_TRUE(readLog(log, records));
    // Attaching the device flushes it once before anything is written.
    std::string shape;
    for (const Record& r : records)
        shape += r.kind == RecordKind::Write ? "W" + std::to_string(r.offset) + " " : "F ";
    while (shape.rfind("F ", 0) == 0) shape.erase(0, 2);
    EXPECT_EQ(shape, "W0 F W8192 F ");
}

INSTANTIATE_TEST_SUITE_P(Modes, LoopFlush,
                         ::testing::Values(Probe{false, false}, Probe{false, true},
                                           Probe{true, false}, Probe{true, true}),
                         [](const auto& info) {
                             return std::string(info.param.loopDirectIo ? "LoopDirect"
                                                                        : "LoopBuffered") +
                                    (info.param.recorderDirectIo ? "_FuseDirect" : "_FuseCached");
                         });

}  // namespace
}  // namespace tolvarine::crashfs
