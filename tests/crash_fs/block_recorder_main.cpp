// The block recorder: a FUSE file system of its own with two files. "disk" serves an image file,
// and every write to it (offset and bytes) and every fsync of it is appended, in the order the
// kernel delivers them, to a log: a loop device backed by "disk" turns each flush that the file
// system above it issues into such an fsync, so the log holds what that file system sent to its
// disk, with its barriers. A write to "mark" adds a label to the log, so that a test can say where
// a scenario starts and ends. Runs single-threaded, so the log's order is the order of completion.
//
//   tolvarine-block-recorder IMAGE LOG MOUNTPOINT [--direct-io]
//
// --direct-io bypasses the FUSE page cache for "disk" (every write reaches the recorder at once).
// Stops when MOUNTPOINT is unmounted; the log is complete once the process has ended.
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "crash_fs/block_log.h"

namespace {

struct Recorder {
    int image = -1;
    std::FILE* log = nullptr;
    off_t size = 0;
    bool directIo = false;
};

Recorder recorder;

constexpr std::string_view DiskPath = "/disk";
constexpr std::string_view MarkPath = "/mark";

void append(tolvarine::crashfs::RecordKind kind, std::uint64_t offset, const char* data,
            std::uint32_t length) {
    tolvarine::crashfs::writeRecord(recorder.log, kind, offset, std::string_view(data, length));
}

int getattrOp(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::string_view(path) == "/") {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    st->st_nlink = 1;
    if (path == DiskPath) {
        st->st_mode = S_IFREG | 0600;
        st->st_size = recorder.size;
        return 0;
    }
    if (path == MarkPath) {
        st->st_mode = S_IFREG | 0200;
        return 0;
    }
    return -ENOENT;
}

int readdirOp(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags) {
    if (std::string_view(path) != "/") return -ENOENT;
    for (const char* name : {".", "..", "disk", "mark"})
        fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int openOp(const char* path, fuse_file_info* fi) {
    if (path != DiskPath && path != MarkPath) return -ENOENT;
    fi->direct_io = recorder.directIo || path == MarkPath;
    return 0;
}

int readOp(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    if (path != DiskPath) return -EACCES;
    const ssize_t n = ::pread(recorder.image, buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int writeOp(const char* path, const char* data, size_t size, off_t offset, fuse_file_info*) {
    if (path == MarkPath) {
        append(tolvarine::crashfs::RecordKind::Mark, 0, data, static_cast<std::uint32_t>(size));
        return static_cast<int>(size);
    }
    if (path != DiskPath) return -EACCES;
    if (offset < 0 || offset + static_cast<off_t>(size) > recorder.size) return -ENOSPC;
    const ssize_t n = ::pwrite(recorder.image, data, size, offset);
    if (n < 0) return -errno;
    append(tolvarine::crashfs::RecordKind::Write, static_cast<std::uint64_t>(offset), data,
           static_cast<std::uint32_t>(n));
    return static_cast<int>(n);
}

// The barrier: everything logged before it is on the disk.
int fsyncOp(const char* path, int, fuse_file_info*) {
    if (path == DiskPath) append(tolvarine::crashfs::RecordKind::Barrier, 0, nullptr, 0);
    return 0;
}

// No hole punching or zeroing: a discard would be a write the log does not show.
int fallocateOp(const char*, int, off_t, off_t, fuse_file_info*) { return -EOPNOTSUPP; }

int truncateOp(const char* path, off_t, fuse_file_info*) {
    return path == MarkPath ? 0 : -EPERM;
}

void* initOp(fuse_conn_info* conn, fuse_config* config) {
    // Every write reaches the recorder when it is made; nothing is cached on the kernel's side.
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    config->kernel_cache = 0;
    config->attr_timeout = 0;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || (argc == 5 && std::string_view(argv[4]) != "--direct-io")) {
        std::fprintf(stderr, "usage: %s IMAGE LOG MOUNTPOINT [--direct-io]\n", argv[0]);
        return 2;
    }
    recorder.directIo = argc == 5;
    recorder.image = ::open(argv[1], O_RDWR | O_CLOEXEC);
    recorder.log = std::fopen(argv[2], "wbe");
    struct stat st {};
    if (recorder.image < 0 || recorder.log == nullptr || ::fstat(recorder.image, &st) != 0) {
        std::perror("tolvarine-block-recorder");
        return 1;
    }
    recorder.size = st.st_size;
    fuse_operations ops{};
    ops.getattr = getattrOp;
    ops.readdir = readdirOp;
    ops.open = openOp;
    ops.read = readOp;
    ops.write = writeOp;
    ops.fsync = fsyncOp;
    ops.fallocate = fallocateOp;
    ops.truncate = truncateOp;
    ops.init = initOp;
    std::vector<char*> args{argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"),
                            const_cast<char*>("-o"), const_cast<char*>("fsname=tolvarine-rec"),
                            argv[3]};
    const int result = fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
    std::fclose(recorder.log);
    ::close(recorder.image);
    return result;
}
