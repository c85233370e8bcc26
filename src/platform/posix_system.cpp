// The seam on POSIX (Linux). Each operation takes the nearest POSIX meaning of its Windows
// counterpart: lstat gives the attribute word (a symbolic link, or a directory on another device
// than its parent, i.e. a mount point, is the reparse point); a durable rename is rename plus an
// fsync of the directory; a wait is pidfd_open and poll; a process's identity comes from /proc;
// posix_spawn starts a process; OpenSSL's EVP computes SHA-256. A FileHandle is a descriptor.
// Every descriptor is opened O_CLOEXEC, so no started process inherits one. POSIX has no share
// modes: a temporary file cannot keep other openers out, its name alone makes it ours.
// Nothing here throws: allocations are guarded and a path holding a zero byte is refused, since
// the system would read it only up to that byte and so name another file.

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <thread>

#include "platform/path_text.h"
#include "platform/system.h"

extern char** environ;

namespace tolvarine {
namespace {

using Clock = std::chrono::steady_clock;

bool usable(const Path& path) { return path.find('\0') == Path::npos; }

ErrorCode lastError() { return static_cast<ErrorCode>(errno); }

bool isAbsence(int error) { return error == ENOENT || error == ENOTDIR; }

int descriptor(FileHandle file) { return static_cast<int>(file); }

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd = -1;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

ssize_t readRetrying(int fd, void* buffer, std::size_t capacity) {
    ssize_t n = -1;
    do n = ::read(fd, buffer, capacity);
    while (n < 0 && errno == EINTR);
    return n;
}

bool syncRetrying(int fd) {
    int result = -1;
    do result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// Some file systems cannot sync a directory at all (EINVAL); there is nothing more to wait for.
ErrorCode syncDirectory(const Path& directory) {
    const int fd = openRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lastError();
    const ErrorCode error = syncRetrying(fd) || errno == EINVAL ? 0 : lastError();
    ::close(fd);
    return error;
}

// The directory entry of `path` is on stable storage once its directory is synced.
ErrorCode syncDirectoryOf(const Path& path) {
    try {
        const Path parent = parentPath(path);
        return syncDirectory(parent.empty() ? Path(".") : parent);
    } catch (const std::exception&) {
        return ENOMEM;
    }
}

// A trailing '/' would make lstat follow a final link; the entry itself is what is asked about.
Path withoutTrailingSeparators(const Path& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    return path.substr(0, end);
}

// A mount point is the one kind of directory whose ".." lies on another device. Bind mounts of
// the same file system cannot be told apart this way.
bool isMountPoint(const Path& directory, const struct stat& own, bool& mountPoint) {
    struct stat up {};
    if (::stat((directory + "/..").c_str(), &up) != 0) return false;
    mountPoint = up.st_dev != own.st_dev;
    return true;
}

Attributes attributesOf(const Path& path) {
    Attributes result;
    const Path entry = withoutTrailingSeparators(path);
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) {
        result.presence = isAbsence(errno) ? Presence::Missing : Presence::Failed;
        return result;
    }
    result.directory = S_ISDIR(st.st_mode);
    result.reparsePoint = S_ISLNK(st.st_mode);
    // "file/" names nothing: a file cannot be walked into.
    if (entry.size() < path.size() && !result.directory && !result.reparsePoint) {
        result.presence = Presence::Missing;
        return result;
    }
    if (result.directory && !isMountPoint(entry, st, result.reparsePoint)) return result;
    result.presence = Presence::Present;
    return result;
}

// Copies every byte from `in` to `out`; the errno value of the first failure, or 0.
ErrorCode pump(int in, int out) {
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t n = readRetrying(in, buffer, sizeof buffer);
        if (n < 0) return lastError();
        if (n == 0) return 0;
        const std::string_view chunk(reinterpret_cast<const char*>(buffer),
                                     static_cast<std::size_t>(n));
        if (!writeAll(out, chunk)) return lastError();
    }
}

bool sameFile(int a, int b) {
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Truncation comes only after the check that `to` is not the source itself, which it would empty.
ErrorCode copyInto(int in, const Path& to) {
    const int out = openRetrying(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (out < 0) return lastError();
    ErrorCode error = sameFile(in, out) ? EINVAL : 0;
    if (error == 0 && ::ftruncate(out, 0) != 0) error = lastError();
    if (error == 0) error = pump(in, out);
    if (error == 0 && !syncRetrying(out)) error = lastError();
    if (::close(out) != 0 && error == 0 && errno != EINTR) error = lastError();
    return error;
}

// The copy's data is on stable storage when this answers 0; its directory entry is not yet.
ErrorCode copyContents(const Path& from, const Path& to) {
    const int in = openRetrying(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return lastError();
    const ErrorCode error = copyInto(in, to);
    ::close(in);
    return error;
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool removeContents(int directory, dev_t device);

// Links are unlinked as themselves; descending goes through openat with O_NOFOLLOW, so nothing
// that is swapped for a link meanwhile is followed either.
bool removeEntry(int parent, const char* name, dev_t device) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0;
    // Another file system mounted inside is not part of the tree; it stays, and with it the tree.
    if (st.st_dev != device) return false;
    const int child = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) return false;
    const bool emptied = removeContents(child, device);
    return emptied && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// Takes ownership of `directory`. Every entry is tried: one failure leaves as little as possible.
bool removeContents(int directory, dev_t device) {
    DIR* listing = ::fdopendir(directory);
    if (listing == nullptr) {
        ::close(directory);
        return false;
    }
    bool removed = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            removed = removed && errno == 0;
            break;
        }
        if (!isDotOrDotDot(entry->d_name))
            removed = removeEntry(::dirfd(listing), entry->d_name, device) && removed;
    }
    ::closedir(listing);
    return removed;
}

bool removeTreeAt(const Path& path) {
    const Path top = withoutTrailingSeparators(path);
    struct stat st {};
    if (::lstat(top.c_str(), &st) != 0) return isAbsence(errno);
    if (!S_ISDIR(st.st_mode)) return ::unlink(top.c_str()) == 0;
    bool mountPoint = false;
    if (!isMountPoint(top, st, mountPoint)) return false;
    if (!mountPoint) {
        const int fd = openRetrying(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || !removeContents(fd, st.st_dev)) return false;
    }
    return ::rmdir(top.c_str()) == 0;
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(left.count() < 0 ? 0 : left.count());
}

WaitOutcome pollPidfd(int fd, std::uint32_t timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, millisecondsUntil(deadline));
        if (ready == 0) return WaitOutcome::TimedOut;
        if (ready > 0)
            return (watch.revents & (POLLIN | POLLHUP)) != 0 ? WaitOutcome::Exited
                                                               : WaitOutcome::Failed;
        if (errno != EINTR) return WaitOutcome::Failed;
    }
}

// The whole text of /proc/PID/stat; false when it cannot be read.
bool readProcStat(std::uint32_t pid, char (&text)[4096], std::size_t& length) {
    char name[32];
    std::snprintf(name, sizeof name, "/proc/%u/stat", pid);
    const int fd = openRetrying(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    length = 0;
    ssize_t n = 0;
    while ((n = readRetrying(fd, text + length, sizeof text - length)) > 0)
        length += static_cast<std::size_t>(n);
    ::close(fd);
    return n == 0 && length > 0;
}

// Field `index` (1-based, as proc(5) counts) of a stat line. The command name in field 2 may
// hold blanks and parentheses, so counting starts after its last ')'.
bool statField(std::string_view line, int index, std::string_view& field) {
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos || index < 3) return false;
    std::string_view rest = line.substr(close + 1);
    for (int i = 3; i <= index; ++i) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return false;
        rest.remove_prefix(start);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        field = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    return true;
}

bool isZombie(std::uint32_t pid) {
    char text[4096];
    std::size_t length = 0;
    std::string_view state;
    return readProcStat(pid, text, length) &&
           statField(std::string_view(text, length), 3, state) && state == "Z";
}

// Without pidfds only probing is left. kill() still finds a zombie, which has ended all the same.
WaitOutcome probeUntilGone(pid_t pid, std::uint32_t timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (bool first = true;; first = false) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return first ? WaitOutcome::NoSuchProcess : WaitOutcome::Exited;
        if (isZombie(static_cast<std::uint32_t>(pid))) return WaitOutcome::Exited;
        if (Clock::now() >= deadline) return WaitOutcome::TimedOut;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10),
                                                              deadline - Clock::now()));
    }
}

// Start time in clock ticks since boot, turned into 100-ns units without overflowing.
bool readStartTime(std::uint32_t pid, std::uint64_t& created) {
    char text[4096];
    std::size_t length = 0;
    std::string_view field;
    std::uint64_t ticks = 0;
    if (!readProcStat(pid, text, length) || !statField(std::string_view(text, length), 22, field))
        return false;
    const auto parsed = std::from_chars(field.data(), field.data() + field.size(), ticks);
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (parsed.ec != std::errc() || parsed.ptr != field.data() + field.size() || hz <= 0)
        return false;
    const auto perSecond = static_cast<std::uint64_t>(hz);
    created = ticks / perSecond * 10000000u + ticks % perSecond * 10000000u / perSecond;
    return true;
}

// The image path, read into a buffer as large as the Windows one; a longer path is not read.
bool readImage(std::uint32_t pid, Path& image) {
    char name[32];
    std::snprintf(name, sizeof name, "/proc/%u/exe", pid);
    try {
        std::string buffer(32768, '\0');
        const ssize_t n = ::readlink(name, buffer.data(), buffer.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return false;
        buffer.resize(static_cast<std::size_t>(n));
        image = std::move(buffer);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// argv is the path alone. The child changes directory before exec, so glibc reports a failed
// chdir or exec (ENOENT, EACCES, ENOEXEC) as the result. A relative executable would be looked
// up from the new directory; the helper only starts absolute paths.
int spawn(const Path& executable, const Path& workingDirectory, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    int error = ::posix_spawn_file_actions_init(&actions);
    if (error != 0) return error;
    error = ::posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    if (error == 0)
        error = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return error;
}

class OpenSslSha256 final : public Sha256 {
public:
    explicit OpenSslSha256(EVP_MD_CTX* context) : context_(context) {}
    ~OpenSslSha256() override { EVP_MD_CTX_free(context_); }
    OpenSslSha256(const OpenSslSha256&) = delete;
    OpenSslSha256& operator=(const OpenSslSha256&) = delete;

    bool update(const unsigned char* data, std::size_t size) override {
        usable_ = usable_ && EVP_DigestUpdate(context_, data, size) == 1;
        return usable_;
    }
    bool finish(unsigned char (&digest)[32]) override {
        unsigned int length = 0;
        const bool done = usable_ && EVP_DigestFinal_ex(context_, digest, &length) == 1;
        usable_ = false;
        return done && length == 32;
    }

private:
    EVP_MD_CTX* context_;
    bool usable_ = true;
};

// strerror_r comes in the XSI form (an int) or the GNU form (the text); overloading takes either.
[[maybe_unused]] const char* messageOf(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* messageOf(const char* result, const char*) { return result; }

std::string trimmedMessage(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r')))
        text.pop_back();
    return text.empty() ? std::string("unknown error") : text;
}

class PosixSystem final : public System {
public:
    Attributes queryAttributes(const Path& path) override {
        if (!usable(path)) return {};
        try {
            return attributesOf(path);
        } catch (const std::exception&) {
            return {};
        }
    }

    FileInfo queryFile(const Path& path) override {
        FileInfo info;
        struct stat st {};
        if (!usable(path)) return info;
        if (::stat(path.c_str(), &st) != 0) {
            info.presence = isAbsence(errno) ? Presence::Missing : Presence::Failed;
            return info;
        }
        info.presence = Presence::Present;
        info.regular = S_ISREG(st.st_mode);
        info.size = static_cast<std::uint64_t>(st.st_size);
        return info;
    }

    FinalPath finalPath(const Path& path) override {
        FinalPath result;
        if (!usable(path)) return result;
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            result.presence = isAbsence(errno) ? Presence::Missing : Presence::Failed;
            return result;
        }
        try {
            result.path = resolved;
            result.presence = Presence::Present;
        } catch (const std::exception&) {
            result.presence = Presence::Failed;
        }
        std::free(resolved);
        return result;
    }

    // Only regular files: a FIFO or device in a file's place must neither block nor run forever.
    bool openForReading(const Path& path, FileHandle& file) override {
        if (!usable(path)) return false;
        const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        file = fd;
        return true;
    }

    bool readFile(FileHandle file, unsigned char* buffer, std::size_t capacity,
                  std::size_t& got) override {
        const ssize_t n = readRetrying(descriptor(file), buffer, capacity);
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n >= 0;
    }

    bool createTemporary(const Path& path, FileHandle& file) override {
        if (!usable(path)) return false;
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
        const int fd = openRetrying(path.c_str(), flags, 0666);
        if (fd < 0) return false;
        file = fd;
        return true;
    }

    bool writeFile(FileHandle file, std::string_view bytes) override {
        return writeAll(descriptor(file), bytes);
    }

    bool flushFile(FileHandle file) override { return syncRetrying(descriptor(file)); }

    void closeFile(FileHandle file) override { ::close(descriptor(file)); }

    void appendToFile(const Path& path, std::string_view bytes) override {
        if (!usable(path)) return;
        const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
        const int fd = openRetrying(path.c_str(), flags, 0666);
        if (fd < 0) return;
        writeAll(fd, bytes);
        ::close(fd);
    }

    ErrorCode deleteFile(const Path& path) override {
        if (!usable(path)) return EINVAL;
        return ::unlink(path.c_str()) == 0 ? 0 : lastError();
    }

    bool replaceFile(const Path& from, const Path& to) override {
        if (!usable(from) || !usable(to)) return false;
        if (::rename(from.c_str(), to.c_str()) != 0) return false;
        return syncDirectoryOf(to) == 0;
    }

    bool createDirectory(const Path& path) override {
        if (!usable(path)) return false;
        if (::mkdir(path.c_str(), 0777) == 0) return true;
        struct stat st {};
        return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // Across file systems rename cannot work; the copy is flushed before the source goes.
    bool moveFile(const Path& from, const Path& to) override {
        if (!usable(from) || !usable(to)) return false;
        if (::rename(from.c_str(), to.c_str()) != 0) {
            if (errno != EXDEV || copyContents(from, to) != 0) return false;
            if (::unlink(from.c_str()) != 0) return false;
        }
        return syncDirectoryOf(to) == 0 && syncDirectoryOf(from) == 0;
    }

    ErrorCode copyFile(const Path& from, const Path& to) override {
        if (!usable(from) || !usable(to)) return EINVAL;
        const ErrorCode error = copyContents(from, to);
        return error != 0 ? error : syncDirectoryOf(to);
    }

    bool removeTree(const Path& path) override {
        if (!usable(path)) return false;
        try {
            return removeTreeAt(path);
        } catch (const std::exception&) {
            return false;
        }
    }

    bool freeSpace(const Path& path, std::uint64_t& bytes) override {
        struct statvfs volume {};
        if (!usable(path) || ::statvfs(path.c_str(), &volume) != 0) return false;
        bytes = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
        return true;
    }

    // A pidfd becomes readable once the process has ended, a zombie child of ours included.
    WaitOutcome waitForProcess(std::uint32_t pid, std::uint32_t timeoutMs) override {
        if (pid == 0 || pid > INT_MAX) return WaitOutcome::NoSuchProcess;
        const int fd = openPidfd(static_cast<pid_t>(pid));
        if (fd < 0) {
            if (errno == ESRCH) return WaitOutcome::NoSuchProcess;
            if (errno == ENOSYS) return probeUntilGone(static_cast<pid_t>(pid), timeoutMs);
            return WaitOutcome::Failed;
        }
        const WaitOutcome outcome = pollPidfd(fd, timeoutMs);
        ::close(fd);
        return outcome;
    }

    ProcessQuery queryProcess(std::uint32_t pid, std::uint64_t& created, Path& image) override {
        char directory[32];
        std::snprintf(directory, sizeof directory, "/proc/%u", pid);
        struct stat st {};
        if (pid == 0 || pid > INT_MAX || ::stat(directory, &st) != 0)
            return ProcessQuery::OpenFailed;
        std::uint64_t startTime = 0;
        if (!readStartTime(pid, startTime)) return ProcessQuery::TimesFailed;
        created = startTime;
        return readImage(pid, image) ? ProcessQuery::Ok : ProcessQuery::ImageFailed;
    }

    StartResult startProcess(const Path& executable, const Path& workingDirectory) override {
        StartResult result;
        pid_t pid = 0;
        const int error = usable(executable) && usable(workingDirectory)
                              ? spawn(executable, workingDirectory, pid)
                              : EINVAL;
        result.started = error == 0;
        result.pid = error == 0 ? static_cast<std::uint32_t>(pid) : 0;
        result.error = static_cast<ErrorCode>(error);
        return result;
    }

    std::uint32_t currentProcessId() override { return static_cast<std::uint32_t>(::getpid()); }

    std::int64_t currentTime() override { return static_cast<std::int64_t>(std::time(nullptr)); }

    std::unique_ptr<Sha256> createSha256() override {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        if (context == nullptr) return nullptr;
        Sha256* hash = nullptr;
        if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1)
            hash = new (std::nothrow) OpenSslSha256(context);
        if (hash == nullptr) EVP_MD_CTX_free(context);
        return std::unique_ptr<Sha256>(hash);
    }

    std::string errorText(ErrorCode code) override {
        char buffer[256] = {};
        const char* message =
            messageOf(::strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
        try {
            return trimmedMessage(message);
        } catch (const std::exception&) {
            return {};
        }
    }
};

}  // namespace

System& realSystem() {
    static PosixSystem instance;
    return instance;
}

}  // namespace tolvarine
