// Files on POSIX, in the nearest meaning of their Windows counterparts: lstat gives the attribute
// word (a symbolic link, or a directory on another device than its parent, i.e. a mount point, is
// the reparse point); a durable rename is rename plus an fsync of the directory. Every descriptor
// is opened O_CLOEXEC, so no started process inherits one.

#include "platform/posix/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/path_text.h"

namespace tolvarine::posix {

ErrorCode lastError() { return static_cast<ErrorCode>(errno); }

Result<void> failedNow() { return SystemError::native(lastError()); }

Result<void> doneIf(bool done) { return done ? Result<void>{} : failedNow(); }

Presence presenceOnError(int error) {
    return error == ENOENT || error == ENOTDIR ? Presence::Missing : Presence::Failed;
}

int openRetrying(const char* path, int flags, mode_t mode) {
    return retryInterrupted([&] { return ::open(path, flags, mode); });
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = retryInterrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

// fsync works on a descriptor opened for reading, so a read-only file needs no write access. Some
// file systems cannot sync a directory at all (EINVAL); there is nothing more to wait for.
Result<void> syncAt(const Path& path, int flags) {
    const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) return failedNow();
    const bool synced = retryInterrupted([&] { return ::fsync(fd); }) == 0;
    const Result<void> done = doneIf(synced || ((flags & O_DIRECTORY) != 0 && errno == EINVAL));
    ::close(fd);
    return done;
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

// Copies every byte from `in` to `out`.
Result<void> pump(int in, int out) {
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t n = retryInterrupted([&] { return ::read(in, buffer, sizeof buffer); });
        if (n <= 0) return doneIf(n == 0);
        const std::string_view chunk(reinterpret_cast<const char*>(buffer),
                                     static_cast<std::size_t>(n));
        if (!writeAll(out, chunk)) return failedNow();
    }
}

bool sameFile(int a, int b) {
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Truncation comes only after the check that `to` is not the source itself, which it would empty.
Result<void> copyInto(int in, const Path& to) {
    const int out = openRetrying(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (out < 0) return failedNow();
    Result<void> copied =
        sameFile(in, out) ? SystemError::native(EINVAL) : doneIf(::ftruncate(out, 0) == 0);
    if (copied) copied = pump(in, out);
    if (::close(out) != 0 && copied && errno != EINTR) copied = failedNow();
    return copied;
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Takes ownership of `fd`, an open directory: its listing, or null with `fd` closed and errno
// saying why.
ScopedDirectory listingOf(int fd) {
    ScopedDirectory listing(::fdopendir(fd), ::closedir);
    if (listing == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return listing;
}

// Calls `visit` with the name of every entry but "." and ".."; false when reading failed.
template <typename Visit>
bool forEachEntry(DIR* listing, Visit visit) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) return errno == 0;
        if (!isDotOrDotDot(entry->d_name)) visit(entry->d_name);
    }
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
    const ScopedDirectory listing = listingOf(directory);
    if (listing == nullptr) return false;
    bool removed = true;
    const bool listed = forEachEntry(listing.get(), [&](const char* name) {
        removed = removeEntry(::dirfd(listing.get()), name, device) && removed;
    });
    return listed && removed;
}

}  // namespace

Result<void> syncDirectory(const Path& directory) { return syncAt(directory, O_DIRECTORY); }

Result<std::vector<Path>> listDirectoryAt(const Path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return SystemError::native(lastError());
    const ScopedDirectory listing = listingOf(fd);
    if (listing == nullptr) return SystemError::native(lastError());
    std::vector<Path> found;
    if (!forEachEntry(listing.get(), [&](const char* name) { found.emplace_back(name); }))
        return SystemError::native(lastError());
    return found;
}

Attributes attributesOf(const Path& path) {
    Attributes result;
    const Path entry = withoutTrailingSeparators(path);
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return {presenceOnError(errno)};
    result.directory = S_ISDIR(st.st_mode);
    result.reparsePoint = S_ISLNK(st.st_mode);
    // "file/" names nothing: a file cannot be walked into.
    if (entry.size() < path.size() && !result.directory && !result.reparsePoint)
        return {Presence::Missing};
    if (result.directory && !isMountPoint(entry, st, result.reparsePoint)) return result;
    result.presence = Presence::Present;
    return result;
}

Result<void> syncFileAt(const Path& path) {
    const Result<void> synced = syncAt(path, O_NOFOLLOW);
    if (!synced) return synced;
    const Path parent = parentPath(path);
    return syncDirectory(parent.empty() ? Path(".") : parent);
}

Result<void> copyContents(const Path& from, const Path& to) {
    const int in = openRetrying(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return failedNow();
    const Result<void> copied = copyInto(in, to);
    ::close(in);
    return copied;
}

bool removeTreeAt(const Path& path) {
    const Path top = withoutTrailingSeparators(path);
    struct stat st {};
    if (::lstat(top.c_str(), &st) != 0) return presenceOnError(errno) == Presence::Missing;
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
