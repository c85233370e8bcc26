#pragma once
// File helpers of the POSIX seam: reads and writes that retry on EINTR, durable syncs, the
// attribute word, copying and tree removal. Every descriptor is opened O_CLOEXEC.

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace tolvarine::posix {

/// A directory listing, closed on every way out, an allocation failure's included.
using ScopedDirectory = std::unique_ptr<DIR, int (*)(DIR*)>;

/// errno as an ErrorCode.
ErrorCode lastError();

/// True for the errno values that mean the path, or a directory on its way, is not there.
bool isAbsence(int error);

/// open(2), repeated while a signal interrupts it; the descriptor, or -1 with errno set.
int openRetrying(const char* path, int flags, mode_t mode = 0);

/// Writes every byte, repeating short writes; false with errno set (EIO for a write of nothing).
bool writeAll(int fd, std::string_view bytes);

/// read(2), repeated while a signal interrupts it.
ssize_t readRetrying(int fd, void* buffer, std::size_t capacity);

/// fsync(2), repeated while a signal interrupts it; false with errno set.
bool syncRetrying(int fd);

/// Puts the directory entry of `path` on stable storage by syncing its directory; 0 or errno.
ErrorCode syncDirectoryOf(const Path& path);
/// fsync of the directory itself; 0, or the errno value.
ErrorCode syncDirectory(const Path& directory);

/// The attribute word of the entry at `path`, a final link not followed; a mount point counts
/// as a reparse point.
Attributes attributesOf(const Path& path);

/// Copies `from` over `to` without following a link at `to`, refusing to copy a file onto
/// itself. Nothing of the copy is on stable storage yet.
ErrorCode copyContents(const Path& from, const Path& to);
/// fsync of the file at `path` (a final link not followed), then of its directory; 0 or errno.
ErrorCode syncFileAt(const Path& path);

/// Opens `path` (created when missing, a link there refused) and takes flock(LOCK_EX) on it,
/// trying again with backoff for up to `timeoutMs` while another descriptor holds it. On Acquired
/// `fd` holds the lock until it is closed.
LockOutcome lockExclusive(const Path& path, std::uint32_t timeoutMs, int& fd);

/// Removes the entry at `path` with everything below it, following no link and entering no other
/// file system. True also when nothing was there.
bool removeTreeAt(const Path& path);

/// The entry names of a directory opened without following a link at it; see
/// System::listDirectory.
bool listDirectoryAt(const Path& directory, std::vector<Path>& names);

}  // namespace tolvarine::posix
