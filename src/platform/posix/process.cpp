// Processes on POSIX: a wait is pidfd_open and poll, with probing where the kernel has no pidfds;
// a process's identity (start time and image) comes from /proc; posix_spawn starts a process, so
// that exec errors come back as the result instead of from a forked child.

#include "platform/posix/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/posix/files.h"

extern char** environ;

namespace tolvarine::posix {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(left.count() < 0 ? 0 : left.count());
}

// Field `index` of /proc/PID/stat; empty when the file or the field cannot be read.
std::string procStatField(std::uint32_t pid, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "/proc/%u/stat", pid);
    const int fd = openRetrying(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[4096];
    std::size_t length = 0;
    ssize_t n = 0;
    const auto readMore = [&] { return ::read(fd, text + length, sizeof text - length); };
    while ((n = retryInterrupted(readMore)) > 0) length += static_cast<std::size_t>(n);
    ::close(fd);
    std::string_view field;
    if (n != 0 || length == 0 || !statField(std::string_view(text, length), index, field))
        return {};
    return std::string(field);
}

// A file as the kernel knows it, whatever name leads to it.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// Only digits: "self", "thread-self" and the other entries of /proc are no process.
bool isProcessNumber(const char* name, std::uint32_t& pid) {
    const char* end = name + std::char_traits<char>::length(name);
    const auto [rest, error] = std::from_chars(name, end, pid);
    return error == std::errc() && rest == end && pid != 0;
}

// True when one of the process's descriptors has one of the files open. Descriptors that cannot
// be looked at (another user's process) count as none.
bool holdsAny(const std::string& process, const std::vector<FileId>& files) {
    const ScopedDirectory descriptors(::opendir((process + "/fd").c_str()), ::closedir);
    if (descriptors == nullptr) return false;
    while (const dirent* entry = ::readdir(descriptors.get())) {
        struct stat st {};
        if (entry->d_name[0] != '.' &&
            ::stat((process + "/fd/" + entry->d_name).c_str(), &st) == 0 &&
            std::ranges::find(files, FileId{st.st_dev, st.st_ino}) != files.end())
            return true;
    }
    return false;
}

std::uint32_t holderAmong(DIR* processes, const std::vector<FileId>& files) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    while (const dirent* entry = ::readdir(processes)) {
        std::uint32_t pid = 0;
        if (isProcessNumber(entry->d_name, pid) && pid != self &&
            holdsAny(std::string("/proc/") + entry->d_name, files))
            return pid;
    }
    return 0;
}

// The caller's standard streams may be a pipe that a launcher reads to its end
// (out=$(./app update)); a detached child that kept them would hold the launcher until the child
// ends.
int addNullStreams(posix_spawn_file_actions_t& actions) {
    int error = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (int fd = 1; fd <= 2 && error == 0; ++fd)
        error = ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    return error;
}

// A pidfd for `pid`; -1 with errno set, ENOSYS where the system has none.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Waits up to `timeoutMs` for the pidfd to become readable, which it does once the process ends.
WaitOutcome pollPidfd(int fd, std::uint32_t timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd watch{fd, POLLIN, 0};
    const int ready =
        retryInterrupted([&] { return ::poll(&watch, 1, millisecondsUntil(deadline)); });
    if (ready < 0) return WaitOutcome::Failed;
    if (ready == 0) return WaitOutcome::TimedOut;
    return (watch.revents & (POLLIN | POLLHUP)) != 0 ? WaitOutcome::Exited : WaitOutcome::Failed;
}

// Without pidfds only probing is left. kill() still finds a zombie, which has ended all the same.
WaitOutcome probeUntilGone(pid_t pid, std::uint32_t timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (bool first = true;; first = false) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return first ? WaitOutcome::NoSuchProcess : WaitOutcome::Exited;
        if (isEndedState(processState(static_cast<std::uint32_t>(pid))))
            return WaitOutcome::Exited;
        if (Clock::now() >= deadline) return WaitOutcome::TimedOut;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10),
                                                              deadline - Clock::now()));
    }
}

}  // namespace

// A pidfd becomes readable once the process has ended, a zombie child of ours included.
WaitOutcome waitForEnd(pid_t pid, std::uint32_t timeoutMs) {
    const int fd = openPidfd(pid);
    if (fd < 0) {
        if (errno == ESRCH) return WaitOutcome::NoSuchProcess;
        return errno == ENOSYS ? probeUntilGone(pid, timeoutMs) : WaitOutcome::Failed;
    }
    const WaitOutcome outcome = pollPidfd(fd, timeoutMs);
    ::close(fd);
    return outcome;
}

FileHolder scanForHolder(const std::vector<Path>& paths) {
    std::vector<FileId> files;
    for (const Path& path : paths) {
        struct stat st {};
        if (path.find('\0') == Path::npos && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files.push_back({st.st_dev, st.st_ino});
    }
    if (files.empty()) return {};
    const ScopedDirectory processes(::opendir("/proc"), ::closedir);
    if (processes == nullptr) return {};
    FileHolder holder;
    holder.pid = holderAmong(processes.get(), files);
    if (holder.pid != 0 && !readImage(holder.pid, holder.image)) holder.image.clear();
    return holder;
}

// The command name in field 2 may hold blanks and parentheses, so counting starts after its
// last ')'.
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

std::string processState(std::uint32_t pid) { return procStatField(pid, 3); }

bool isEndedState(std::string_view state) { return state == "Z" || state == "X"; }

// Start time in clock ticks since boot, turned into 100-ns units without overflowing.
bool readStartTime(std::uint32_t pid, std::uint64_t& created) {
    const std::string field = procStatField(pid, 22);
    if (field.empty()) return false;
    std::uint64_t ticks = 0;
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
    std::string buffer(32768, '\0');
    const ssize_t n = ::readlink(name, buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return false;
    buffer.resize(static_cast<std::size_t>(n));
    image = std::move(buffer);
    return true;
}

// Every descriptor from 3 up is closed in the child, so that a handle the application left
// inheritable (a socket, a lock file) is not held open by the helper after the application exits.
// The signal mask is emptied: a mask inherited from the caller would otherwise outlive it. The
// child changes directory before exec, so glibc reports a failed chdir or exec (ENOENT, EACCES,
// ENOEXEC) as the result. A relative executable would be looked up from the new directory; only
// absolute paths are started.
int spawnWithArguments(const Path& executable, const std::vector<NativeString>& arguments,
                       const Path& workingDirectory, SpawnMode mode, pid_t& pid) {
    std::vector<char*> argv{const_cast<char*>(executable.c_str())};
    for (const NativeString& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = ::posix_spawn_file_actions_init(&actions);
    if (error != 0) return error;
    error = ::posix_spawnattr_init(&attributes);
    if (error != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    sigset_t none;
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (mode == SpawnMode::Detached) flags |= POSIX_SPAWN_SETSID;
    error = ::posix_spawnattr_setflags(&attributes, flags);
    if (error == 0) error = ::posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (error == 0 && mode == SpawnMode::Detached) error = addNullStreams(actions);
    if (error == 0 && mode == SpawnMode::Detached)
        error = ::posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    if (error == 0)
        error =
            ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return error;
}

}  // namespace tolvarine::posix
