#pragma once
// File helpers of the POSIX seam: reads and writes that retry on EINTR, durable syncs, the
// attribute word, copying and tree removal. Every descriptor is opened O_CLOEXEC.

#include <dirent.h>
#include <sys/types.h>

#include <cerrno>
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
/// The call just made failed: errno says why.
Result<void> failedNow();
/// Done, or failed with errno.
Result<void> doneIf(bool done);

/// What a failed query with this errno value tells: Missing when the path, or a directory on its
/// way, is not there; otherwise Failed.
Presence presenceOnError(int error);

/// Makes a system call again while a signal interrupts it (-1 with errno EINTR); its last answer.
template <typename Call>
auto retryInterrupted(Call call) {
    auto result = call();
    while (result == -1 && errno == EINTR) result = call();
    return result;
}

/// open(2), repeated while a signal interrupts it; the descriptor, or -1 with errno set.
int openRetrying(const char* path, int flags, mode_t mode = 0);

/// Writes every byte, repeating short writes; false with errno set (EIO for a write of nothing).
bool writeAll(int fd, std::string_view bytes);

/// fsync of the directory itself.
Result<void> syncDirectory(const Path& directory);

/// The attribute word of the entry at `path`, a final link not followed; a mount point counts
/// as a reparse point.
Attributes attributesOf(const Path& path);

/// Copies `from` over `to` without following a link at `to`, refusing to copy a file onto
/// itself. Nothing of the copy is on stable storage yet.
Result<void> copyContents(const Path& from, const Path& to);
/// fsync of the file at `path` (a final link not followed), then of its directory.
Result<void> syncFileAt(const Path& path);

/// Removes the entry at `path` with everything below it, following no link and entering no other
/// file system. True also when nothing was there.
bool removeTreeAt(const Path& path);

/// The entry names of a directory opened without following a link at it; see
/// System::listDirectory.
Result<std::vector<Path>> listDirectoryAt(const Path& directory);

}  // namespace tolvarine::posix
