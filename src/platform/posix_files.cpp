// Files on POSIX, in the nearest meaning of their Windows counterparts: lstat gives the attribute
// word (a symbolic link, or a directory on another device than its parent, i.e. a mount point, is
// the reparse point); a durable rename is rename plus an fsync of the directory. Every descriptor
// is opened O_CLOEXEC, so no started process inherits one.

#include "platform/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/backoff.h"
#include "platform/path_text.h"

namespace tolvarine::posix {

ErrorCode lastError() { return static_cast<ErrorCode>(errno); }

bool isAbsence(int error) { return error == ENOENT || error == ENOTDIR; }

int openRetrying(const char* path, int flags, mode_t mode) {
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

// flock, not fcntl record locks: a process loses those as soon as it closes any descriptor of the
// file, and they are not tied to the open file description that the holder keeps.
LockOutcome lockExclusive(const Path& path, std::uint32_t timeoutMs, int& fd) {
    const int flags = O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    const int opened = openRetrying(path.c_str(), flags, 0666);
    if (opened < 0) return LockOutcome::Failed;
    LockOutcome outcome = LockOutcome::Busy;
    retryWhile(timeoutMs, [&] {
        if (::flock(opened, LOCK_EX | LOCK_NB) == 0) outcome = LockOutcome::Acquired;
        else if (errno != EWOULDBLOCK && errno != EINTR) outcome = LockOutcome::Failed;
        return outcome == LockOutcome::Busy;
    });
    if (outcome == LockOutcome::Acquired) fd = opened;
    else ::close(opened);
    return outcome;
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

namespace {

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
    if (::close(out) != 0 && error == 0 && errno != EINTR) error = lastError();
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

}  // namespace

bool listDirectoryAt(const Path& directory, std::vector<Path>& names) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const ScopedDirectory listing(::fdopendir(fd), ::closedir);
    if (listing == nullptr) {
        ::close(fd);
        return false;
    }
    std::vector<Path> found;
    bool complete = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            complete = errno == 0;
            break;
        }
        if (!isDotOrDotDot(entry->d_name)) found.emplace_back(entry->d_name);
    }
    if (complete) names = std::move(found);
    return complete;
}

ErrorCode syncDirectoryOf(const Path& path) {
    const Path parent = parentPath(path);
    return syncDirectory(parent.empty() ? Path(".") : parent);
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

// fsync works on a descriptor opened for reading, so a read-only file needs no write access.
ErrorCode syncFileAt(const Path& path) {
    const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return lastError();
    const ErrorCode error = syncRetrying(fd) ? 0 : lastError();
    ::close(fd);
    return error != 0 ? error : syncDirectoryOf(path);
}

ErrorCode copyContents(const Path& from, const Path& to) {
    const int in = openRetrying(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return lastError();
    const ErrorCode error = copyInto(in, to);
    ::close(in);
    return error;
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

}  // namespace tolvarine::posix
