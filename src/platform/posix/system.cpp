// The seam on POSIX (Linux). Each operation takes the nearest POSIX meaning of its Windows
// counterpart; the file, process and hash helpers it maps onto are in files, process
// and services. A FileHandle is a descriptor. POSIX has no share modes: a temporary file
// cannot keep other openers out, its name alone makes it ours.
// A path holding a zero byte is refused, since the system would read it only up to that byte and
// so name another file. An allocation that fails leaves as std::bad_alloc, the one exception of
// the helper (docs/design.md).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/backoff.h"
#include "platform/posix/files.h"
#include "platform/posix/process.h"
#include "platform/posix/services.h"
#include "platform/posix/signature.h"
#include "platform/posix/volume.h"
#include "platform/system.h"

namespace tolvarine {
namespace {

using namespace posix;

bool usable(const Path& path) { return path.find('\0') == Path::npos; }

int descriptor(FileHandle file) { return static_cast<int>(file); }

std::int64_t ticksOf(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{true,
                        static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        ticksOf(st.st_mtim),
                        ticksOf(st.st_ctim)};
}

const IoResult unusablePath = IoResult::failed(EINVAL);

bool allUsable(const std::vector<NativeString>& words) {
    return std::ranges::all_of(words, [](const NativeString& word) { return usable(word); });
}

class PosixSystem final : public System {
public:
    Attributes queryAttributes(const Path& path) override {
        if (!usable(path)) return {};
        return attributesOf(path);
    }

    FileInfo queryFile(const Path& path) override {
        struct stat st {};
        if (!usable(path)) return {};
        if (::stat(path.c_str(), &st) != 0) return {presenceOnError(errno)};
        return {Presence::Present, S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
    }

    FinalPath finalPath(const Path& path) override {
        if (!usable(path)) return {};
        const std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr),
                                                              std::free);
        if (resolved == nullptr) {
            const int error = errno;
            return {presenceOnError(error), {}, error == ENAMETOOLONG};
        }
        return {Presence::Present, resolved.get()};
    }

    // Only regular files: a FIFO or device in a file's place must neither block nor run forever.
    IoResult openForReading(const Path& path, FileHandle& file) override {
        if (!usable(path)) return unusablePath;
        const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return failedNow();
        struct stat st {};
        const bool statted = ::fstat(fd, &st) == 0;
        if (!statted || !S_ISREG(st.st_mode)) {
            const IoResult refused = statted ? IoResult::failed(EINVAL) : failedNow();
            ::close(fd);
            return refused;
        }
        file = fd;
        return {};
    }

    // Nothing keeps a writer out here: apply compares identities instead.
    IoResult openForHolding(const Path& path, FileHandle& file) override {
        return openForReading(path, file);
    }

    IoResult readFile(FileHandle file, unsigned char* buffer, std::size_t capacity,
                      std::size_t& got) override {
        const ssize_t n =
            retryInterrupted([&] { return ::read(descriptor(file), buffer, capacity); });
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n >= 0 ? IoResult{} : failedNow();
    }

    IoResult createTemporary(const Path& path, FileHandle& file) override {
        if (!usable(path)) return unusablePath;
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
        const int fd = openRetrying(path.c_str(), flags, 0666);
        if (fd < 0) return failedNow();
        file = fd;
        return {};
    }

    IoResult writeFile(FileHandle file, std::string_view bytes) override {
        return doneIf(writeAll(descriptor(file), bytes));
    }

    IoResult flushFile(FileHandle file) override {
        return doneIf(retryInterrupted([&] { return ::fsync(descriptor(file)); }) == 0);
    }

    void closeFile(FileHandle file) override { ::close(descriptor(file)); }

    void appendToFile(const Path& path, std::string_view bytes) override {
        if (!usable(path)) return;
        const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
        const int fd = openRetrying(path.c_str(), flags, 0666);
        if (fd < 0) return;
        (void)writeAll(fd, bytes);
        ::close(fd);
    }

    IoResult deleteFile(const Path& path) override {
        if (!usable(path)) return unusablePath;
        return doneIf(::unlink(path.c_str()) == 0);
    }

    IoResult replaceFile(const Path& from, const Path& to) override {
        if (!usable(from) || !usable(to)) return unusablePath;
        return doneIf(::rename(from.c_str(), to.c_str()) == 0);
    }

    // Something other than a directory in the way answers EEXIST.
    IoResult createDirectory(const Path& path) override {
        if (!usable(path)) return unusablePath;
        if (::mkdir(path.c_str(), 0777) == 0) return {};
        if (errno != EEXIST) return failedNow();
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return failedNow();
        return S_ISDIR(st.st_mode) ? IoResult{} : IoResult::failed(EEXIST);
    }

    // Across file systems rename cannot work; the copy is flushed before the source goes. The
    // directories are left to flushDirectory, once for a whole loop of moves.
    IoResult moveFile(const Path& from, const Path& to) override {
        if (!usable(from) || !usable(to)) return unusablePath;
        if (::rename(from.c_str(), to.c_str()) == 0) return {};
        if (errno != EXDEV) return failedNow();
        IoResult moved = copyContents(from, to);
        if (moved) moved = syncFileAt(to);
        if (moved) moved = doneIf(::unlink(from.c_str()) == 0);
        return moved;
    }

    // By path: a file swapped in at `from` is moved too, and apply's comparisons find it.
    IoResult moveHeldFile(FileHandle, const Path& from, const Path& to) override {
        return moveFile(from, to);
    }

    IoResult flushDirectory(const Path& directory) override {
        if (!usable(directory)) return unusablePath;
        return syncDirectory(directory);
    }

    IoResult copyFile(const Path& from, const Path& to) override {
        if (!usable(from) || !usable(to)) return unusablePath;
        return copyContents(from, to);
    }

    IoResult flushFileAt(const Path& path) override {
        if (!usable(path)) return unusablePath;
        return syncFileAt(path);
    }

    IoResult removeTree(const Path& path) override {
        if (!usable(path)) return unusablePath;
        return doneIf(removeTreeAt(path));
    }

    bool listDirectory(const Path& directory, std::vector<Path>& names) override {
        if (!usable(directory)) return false;
        return listDirectoryAt(directory, names);
    }

    bool freeSpace(const Path& path, std::uint64_t& bytes) override {
        struct statvfs volume {};
        if (!usable(path) || ::statvfs(path.c_str(), &volume) != 0) return false;
        bytes = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
        return true;
    }

    // flock, not fcntl record locks: a process loses those as soon as it closes any descriptor of
    // the file, and they are not tied to the open file description that the holder keeps.
    LockResult lockFile(const Path& path, std::uint32_t timeoutMs, FileHandle& lock) override {
        if (!usable(path)) return {LockOutcome::Failed, EINVAL};
        const int flags = O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
        const int fd = openRetrying(path.c_str(), flags, 0666);
        if (fd < 0) return {LockOutcome::Failed, lastError()};
        LockOutcome outcome = LockOutcome::Busy;
        retryWhile(timeoutMs, [&] {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) outcome = LockOutcome::Acquired;
            else if (errno != EWOULDBLOCK && errno != EINTR) outcome = LockOutcome::Failed;
            return outcome == LockOutcome::Busy;
        });
        if (outcome == LockOutcome::Acquired) lock = fd;
        else ::close(fd);
        return {outcome, outcome == LockOutcome::Failed ? lastError() : 0};
    }

    // Closing the descriptor releases the lock with it.
    void unlockFile(FileHandle lock) override { ::close(descriptor(lock)); }

    WaitOutcome waitForProcess(std::uint32_t pid, std::uint32_t timeoutMs) override {
        if (pid == 0 || pid > INT_MAX) return WaitOutcome::NoSuchProcess;
        return waitForEnd(static_cast<pid_t>(pid), timeoutMs);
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
        const std::string state = processState(pid);
        if (state.empty()) return ProcessQuery::TimesFailed;
        if (isEndedState(state)) return ProcessQuery::Exited;
        return readImage(pid, image) ? ProcessQuery::Ok : ProcessQuery::ImageFailed;
    }

    StartResult startProcess(const Path& executable, const Path& workingDirectory) override {
        return startDetached(executable, {}, workingDirectory);
    }

    std::uint32_t currentProcessId() override { return static_cast<std::uint32_t>(::getpid()); }

    FileHolder findHolder(const std::vector<Path>& paths) override {
        return scanForHolder(paths);
    }

    StartResult startDetached(const Path& executable, const std::vector<NativeString>& arguments,
                              const Path& workingDirectory) override {
        if (!usable(executable) || !usable(workingDirectory) || !allUsable(arguments))
            return {false, 0, EINVAL};
        pid_t pid = 0;
        const int error = spawnWithArguments(executable, arguments, workingDirectory,
                                             SpawnMode::Detached, pid);
        if (error != 0) return {false, 0, static_cast<ErrorCode>(error)};
        return {true, static_cast<std::uint32_t>(pid), 0};
    }

    bool runToExit(const Path& executable, const std::vector<NativeString>& arguments,
                   std::uint32_t& exitCode) override {
        if (!usable(executable) || !allUsable(arguments)) return false;
        pid_t pid = 0;
        if (spawnWithArguments(executable, arguments, {}, SpawnMode::Child, pid) != 0)
            return false;
        int status = 0;
        const pid_t ended = retryInterrupted([&] { return ::waitpid(pid, &status, 0); });
        if (ended != pid || !WIFEXITED(status)) return false;
        exitCode = static_cast<std::uint32_t>(WEXITSTATUS(status));
        return true;
    }

    bool secureRandom(unsigned char* buffer, std::size_t size) override {
        while (size > 0) {
            const ssize_t n = retryInterrupted([&] { return ::getrandom(buffer, size, 0); });
            if (n <= 0) return false;
            buffer += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::int64_t currentTime() override { return static_cast<std::int64_t>(std::time(nullptr)); }

    std::unique_ptr<Sha256> createSha256() override { return newSha256(); }

    std::string errorText(ErrorCode code) override { return messageText(code); }

    SeekPenalty querySeekPenalty(const Path& path) override {
        if (!usable(path)) return SeekPenalty::Unknown;
        return volumeSeekPenalty(path);
    }

    Residency queryResidency(FileHandle file) override { return pageResidency(descriptor(file)); }

    unsigned usableCores() override { return affinityCores(); }

    bool adviseSequential(FileHandle file) override {
        return adviseSequentialRead(descriptor(file));
    }

    SignatureCheck verifySignature(std::string_view publicKey, std::string_view signature,
                                   std::string_view message) override {
        return verifyP256Signature(publicKey, signature, message);
    }

    FileIdentity openIdentity(FileHandle file) override {
        struct stat st{};
        return ::fstat(descriptor(file), &st) == 0 ? identityOf(st) : FileIdentity{};
    }

    FileIdentity entryIdentity(const Path& path) override {
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0 ? identityOf(st) : FileIdentity{};
    }
};

}  // namespace

bool isHeldForWriting(ErrorCode) { return false; }

System& realSystem() {
    static PosixSystem instance;
    return instance;
}

}  // namespace tolvarine
