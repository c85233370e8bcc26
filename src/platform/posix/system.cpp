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

// Paths carry their own length, so find sees a zero byte that a call taking c_str() would stop at.
// An empty path passes here and is left for the system call to refuse.
bool usable(const Path& path) { return path.find('\0') == Path::npos; }

// createTemporary, openForReading and lockFile build their handles from an int descriptor, so
// narrowing one back loses nothing.
int descriptor(FileHandle file) { return static_cast<int>(file); }

// Folds seconds and nanoseconds into one comparable number: 2 s and 5 ns give 2000000005. The cast
// comes before the multiplication so that the product is computed in 64 bits whatever the width of
// time_t.
std::int64_t ticksOf(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Device and inode together say which file it is; size, modification time and change time say
// whether it is still in the same state. The leading true marks an identity that was really read,
// unlike the default one returned when stat fails.
FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{true,
                        static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        ticksOf(st.st_mtim),
                        ticksOf(st.st_ctim)};
}

// Stands in for the errno of a call that is never made. Operations returning a Result answer with
// it, while the queries answer with their default value or Unknown.
constexpr SystemError unusablePath = SystemError::native(EINVAL);

bool allUsable(const std::vector<NativeString>& words) {
    return std::ranges::all_of(words, [](const NativeString& word) { return usable(word); });
}

// Holds no fields, so nothing is remembered between calls: a handle given out stays open until the
// caller passes it to closeFile, or to unlockFile for a lock.
class PosixSystem final : public System {
public:
    Attributes queryAttributes(const Path& path) override {
        if (!usable(path)) return {};
        return attributesOf(path);
    }

    FileInfo queryFile(const Path& path) override {
        struct stat st {};
        if (!usable(path)) return {};
        // stat follows links, so a link to a regular file reports the type and size of its target.
        if (::stat(path.c_str(), &st) != 0) return {presenceOnError(errno)};
        return {Presence::Present, S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
    }

    FinalPath finalPath(const Path& path) override {
        if (!usable(path)) return {};
        // Given a null buffer, realpath allocates the result with malloc, which is why the pointer
        // is released with free and not delete.
        const std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr),
                                                              std::free);
        if (resolved == nullptr) {
            // errno is copied at once, because it is needed twice below and any call in between
            // could overwrite it.
            const int error = errno;
            return {presenceOnError(error), {}, error == ENAMETOOLONG};
        }
        return {Presence::Present, resolved.get()};
    }

    // Only regular files: a FIFO or device in a file's place must neither block nor run forever.
    Result<FileHandle> openForReading(const Path& path) override {
        if (!usable(path)) return unusablePath;
        // O_NONBLOCK makes opening a FIFO that has no writer return at once instead of waiting for
        // one; the type check below then turns it away. Reads of regular files are not affected by
        // the flag.
        const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return SystemError::native(lastError());
        struct stat st {};
        const bool statted = ::fstat(fd, &st) == 0;
        if (!statted || !S_ISREG(st.st_mode)) {
            // The error is taken before close, which may set errno itself. When fstat succeeded
            // there is no errno to report, so a directory or FIFO is answered with EINVAL.
            const SystemError refused = SystemError::native(statted ? EINVAL : lastError());
            ::close(fd);
            return refused;
        }
        return FileHandle{fd};
    }

    // Nothing keeps a writer out here: apply compares identities instead.
    Result<FileHandle> openForHolding(const Path& path) override { return openForReading(path); }

    Result<std::size_t> readFile(FileHandle file, unsigned char* buffer,
                                 std::size_t capacity) override {
        // One read may deliver fewer bytes than capacity, and 0 means the end of the file. A
        // caller wanting the whole file has to call again until it gets 0.
        const ssize_t n =
            retryInterrupted([&] { return ::read(descriptor(file), buffer, capacity); });
        if (n < 0) return SystemError::native(lastError());
        return static_cast<std::size_t>(n);
    }

    Result<FileHandle> createTemporary(const Path& path) override {
        if (!usable(path)) return unusablePath;
        // O_NOFOLLOW makes the open fail with ELOOP when the name is a symbolic link, so the
        // link's target is not truncated. Without O_EXCL, a regular file left under this name is
        // emptied and used again.
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
        const int fd = openRetrying(path.c_str(), flags, 0666);
        if (fd < 0) return SystemError::native(lastError());
        return FileHandle{fd};
    }

    Result<void> writeFile(FileHandle file, std::string_view bytes) override {
        return doneIf(writeAll(descriptor(file), bytes));
    }

    Result<void> flushFile(FileHandle file) override {
        // A finished write may have reached only the page cache; fsync waits until the data is
        // handed to the storage device.
        return doneIf(retryInterrupted([&] { return ::fsync(descriptor(file)); }) == 0);
    }

    // close is not retried after an interruption: Linux has released the descriptor by then, and a
    // second close could hit one that another thread has just been given.
    void closeFile(FileHandle file) override { ::close(descriptor(file)); }

    // Best effort: a failed open or write is dropped, since the caller gets no result. O_APPEND
    // places each write at the current end of the file, even when others append to it as well.
    void appendToFile(const Path& path, std::string_view bytes) override {
        if (!usable(path)) return;
        const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
        const int fd = openRetrying(path.c_str(), flags, 0666);
        if (fd < 0) return;
        (void)writeAll(fd, bytes);
        ::close(fd);
    }

    Result<void> deleteFile(const Path& path) override {
        if (!usable(path)) return unusablePath;
        return doneIf(::unlink(path.c_str()) == 0);
    }

    Result<void> replaceFile(const Path& from, const Path& to) override {
        if (!usable(from) || !usable(to)) return unusablePath;
        // rename swaps the name in one step, so whoever opens `to` finds either the old file or
        // the new one. Unlike moveFile, this has no fallback across file systems and fails there
        // with EXDEV.
        return doneIf(::rename(from.c_str(), to.c_str()) == 0);
    }

    // Something other than a directory in the way answers EEXIST.
    Result<void> createDirectory(const Path& path) override {
        if (!usable(path)) return unusablePath;
        if (::mkdir(path.c_str(), 0777) == 0) return {};
        // EEXIST alone does not tell what is in the way, so stat decides: an existing directory,
        // or a link to one, counts as success. A link leading nowhere fails with the errno of
        // stat. A missing parent never gets this far, as mkdir creates one level only.
        if (errno != EEXIST) return failedNow();
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return failedNow();
        return S_ISDIR(st.st_mode) ? Result<void>{} : SystemError::native(EEXIST);
    }

    // Across file systems rename cannot work; the copy is flushed before the source goes. The
    // directories are left to flushDirectory, once for a whole loop of moves.
    Result<void> moveFile(const Path& from, const Path& to) override {
        if (!usable(from) || !usable(to)) return unusablePath;
        if (::rename(from.c_str(), to.c_str()) == 0) return {};
        if (errno != EXDEV) return failedNow();
        // Each step runs only if the one before it succeeded, so `from` keeps its contents until
        // the copy has been flushed. A failure can leave a partial `to` behind, and a failing
        // unlink leaves both files in place while still reporting an error.
        Result<void> moved = copyContents(from, to);
        if (moved) moved = syncFileAt(to);
        if (moved) moved = doneIf(::unlink(from.c_str()) == 0);
        return moved;
    }

    // By path: a file swapped in at `from` is moved too, and apply's comparisons find it.
    Result<void> moveHeldFile(FileHandle, const Path& from, const Path& to) override {
        return moveFile(from, to);
    }

    Result<void> flushDirectory(const Path& directory) override {
        if (!usable(directory)) return unusablePath;
        return syncDirectory(directory);
    }

    Result<void> copyFile(const Path& from, const Path& to) override {
        if (!usable(from) || !usable(to)) return unusablePath;
        return copyContents(from, to);
    }

    Result<void> flushFileAt(const Path& path) override {
        if (!usable(path)) return unusablePath;
        return syncFileAt(path);
    }

    Result<void> removeTree(const Path& path) override {
        if (!usable(path)) return unusablePath;
        return doneIf(removeTreeAt(path));
    }

    Result<std::vector<Path>> listDirectory(const Path& directory) override {
        if (!usable(directory)) return unusablePath;
        return listDirectoryAt(directory);
    }

    Result<std::uint64_t> freeSpace(const Path& path) override {
        struct statvfs volume {};
        if (!usable(path)) return unusablePath;
        if (::statvfs(path.c_str(), &volume) != 0) return SystemError::native(lastError());
        // f_bavail leaves out the blocks reserved for privileged users, and it counts in units of
        // f_frsize: 1000 blocks of 4096 bytes give 4096000. The cast keeps the product in 64 bits.
        return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
    }

    // flock, not fcntl record locks: a process loses those as soon as it closes any descriptor of
    // the file, and they are not tied to the open file description that the holder keeps.
    Result<std::optional<FileHandle>> lockFile(const Path& path,
                                               std::uint32_t timeoutMs) override {
        if (!usable(path)) return unusablePath;
        // flock needs no write access, so O_RDONLY is enough, and O_CREAT lets the first locker
        // create the file. Unlocking does not delete it; the file stays for the next locker.
        const int flags = O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
        const int fd = openRetrying(path.c_str(), flags, 0666);
        if (fd < 0) return SystemError::native(lastError());
        bool acquired = false;
        ErrorCode error = 0;
        // Each try ends in one of three ways: the lock is taken, a real error is recorded, or
        // neither, when another holder or a signal got in the way. Only the last asks for another
        // try, so both variables still unset after the loop mean that time ran out.
        retryWhile(timeoutMs, [&] {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) acquired = true;
            else if (errno != EWOULDBLOCK && errno != EINTR) error = lastError();
            return !acquired && error == 0;
        });
        // The descriptor is handed over open, since the lock lasts only as long as it does.
        if (acquired) return std::optional<FileHandle>(fd);
        ::close(fd);
        if (error != 0) return SystemError::native(error);
        // Running out of time is a success holding an empty optional, so callers must test both
        // layers before using the handle.
        return std::optional<FileHandle>();
    }

    // Closing the descriptor releases the lock with it.
    void unlockFile(FileHandle lock) override { ::close(descriptor(lock)); }

    WaitOutcome waitForProcess(std::uint32_t pid, std::uint32_t timeoutMs) override {
        // pid_t is a signed int, so 3000000000 would turn into -1294967296, and calls such as kill
        // and waitpid read zero and negative numbers as process groups.
        if (pid == 0 || pid > INT_MAX) return WaitOutcome::NoSuchProcess;
        return waitForEnd(static_cast<pid_t>(pid), timeoutMs);
    }

    // `created` is filled in before the state is examined, so it also holds the start time when
    // the answer is Exited or ImageFailed. A process that disappears between two of these steps
    // shows up as the failure of the later one.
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
        // A process that has ended but has not been waited for keeps its /proc directory, so
        // finding the directory does not prove that it still runs.
        if (isEndedState(state)) return ProcessQuery::Exited;
        return readImage(pid, image) ? ProcessQuery::Ok : ProcessQuery::ImageFailed;
    }

    Result<std::uint32_t> startProcess(const Path& executable,
                                       const Path& workingDirectory) override {
        return startDetached(executable, {}, workingDirectory);
    }

    std::uint32_t currentProcessId() override { return static_cast<std::uint32_t>(::getpid()); }

    FileHolder findHolder(const std::vector<Path>& paths) override {
        return scanForHolder(paths);
    }

    Result<std::uint32_t> startDetached(const Path& executable,
                                        const std::vector<NativeString>& arguments,
                                        const Path& workingDirectory) override {
        if (!usable(executable) || !usable(workingDirectory) || !allUsable(arguments))
            return unusablePath;
        pid_t pid = 0;
        // The error comes back as the return value, not through errno, and pid is meaningful only
        // when that value is 0.
        const int error = spawnWithArguments(executable, arguments, workingDirectory,
                                             SpawnMode::Detached, pid);
        if (error != 0) return SystemError::native(static_cast<ErrorCode>(error));
        return static_cast<std::uint32_t>(pid);
    }

    Result<std::uint32_t> runToExit(const Path& executable,
                                    const std::vector<NativeString>& arguments) override {
        if (!usable(executable) || !allUsable(arguments)) return unusablePath;
        pid_t pid = 0;
        // SpawnMode::Child is needed because waitpid below can wait only for this process's own
        // children.
        if (const int error = spawnWithArguments(executable, arguments, {}, SpawnMode::Child, pid);
            error != 0)
            return SystemError::native(static_cast<ErrorCode>(error));
        int status = 0;
        // Waits without a time limit. A signal caught meanwhile must not end the wait, or the
        // child's exit status would stay uncollected.
        const pid_t ended = retryInterrupted([&] { return ::waitpid(pid, &status, 0); });
        if (ended != pid) return SystemError::native(lastError());
        // A child killed by a signal has no exit code, so it is reported as an error instead of a
        // made-up number.
        if (!WIFEXITED(status)) return SystemError::unreported(Unreported::AbnormalEnd);
        // Only the low 8 bits of an exit code survive: a child calling exit(257) is seen here as
        // 1.
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }

    // A generator that gives nothing and sets no errno still fails with a number: EIO.
    Result<void> secureRandom(unsigned char* buffer, std::size_t size) override {
        // getrandom may deliver less than asked: if 1000 bytes are wanted and 600 arrive, the next
        // round asks for 400 at buffer + 600. A size of 0 succeeds at once, and after a failure
        // the buffer may be partly filled.
        while (size > 0) {
            const ssize_t n = retryInterrupted([&] { return ::getrandom(buffer, size, 0); });
            if (n < 0) return SystemError::native(lastError());
            if (n == 0) return SystemError::native(EIO);
            buffer += n;
            size -= static_cast<std::size_t>(n);
        }
        return {};
    }

    std::int64_t currentTime() override { return static_cast<std::int64_t>(std::time(nullptr)); }

    std::unique_ptr<Sha256> createSha256() override { return newSha256(); }

    std::string errorText(const SystemError& error) override { return messageText(error); }

    SeekPenalty querySeekPenalty(const Path& path) override {
        if (!usable(path)) return SeekPenalty::Unknown;
        return volumeSeekPenalty(path);
    }

    Residency queryResidency(FileHandle file) override { return pageResidency(descriptor(file)); }

    unsigned usableCores() override { return affinityCores(); }

    bool adviseSequential(FileHandle file) override {
        return adviseSequentialRead(descriptor(file));
    }

    Result<SignatureVerdict> verifySignature(std::string_view publicKey,
                                             std::string_view signature,
                                             std::string_view message) override {
        return verifyP256Signature(publicKey, signature, message);
    }

    Result<bool> isUsablePublicKey(std::string_view publicKey) override {
        return isUsableP256Key(publicKey);
    }

    FileIdentity openIdentity(FileHandle file) override {
        struct stat st{};
        // Asks the descriptor, so the answer is about the file that was opened, even if its path
        // has since been renamed or replaced.
        return ::fstat(descriptor(file), &st) == 0 ? identityOf(st) : FileIdentity{};
    }

    FileIdentity entryIdentity(const Path& path) override {
        struct stat st{};
        // lstat does not follow a link in the last component, so a link put in a file's place
        // shows its own identity and not that of its target.
        return ::lstat(path.c_str(), &st) == 0 ? identityOf(st) : FileIdentity{};
    }
};

}  // namespace

// An open for reading here does not fail because someone else is writing the file, so no error is
// ever taken to mean that.
bool isHeldForWriting(const SystemError&) { return false; }

// The instance is built on the first call, which the language makes safe between threads, and
// every caller shares it. The reference is not the caller's to delete.
System& realSystem() {
    static PosixSystem instance;
    return instance;
}

}  // namespace tolvarine
