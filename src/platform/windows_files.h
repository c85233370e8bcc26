#pragma once
// File helpers of the Windows seam: error values, opens that ask for no access or follow no link,
// single-call writes, final paths and tree removal.

#include <windows.h>

#include <limits>
#include <string_view>

#include "platform/system.h"

namespace tolvarine::windows {

/// Other openers may read, write and delete alike.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
/// The largest count one Win32 call takes.
inline constexpr DWORD kMaxCount = std::numeric_limits<DWORD>::max();

/// True for the errors by which the system says that the path, or a directory on its way, is not
/// there.
bool isAbsence(DWORD error);

/// Missing or Failed, after the last error of a failed query.
Presence failedPresence();

/// The last error, never 0 after a failure.
ErrorCode failureCode();

/// True when nothing is at `path` any more.
bool isGone(const Path& path);

/// Opens whatever `path` names, directories included, links followed, asking for no access.
HANDLE openForQuery(const Path& path);

/// Opens a file for writing, refusing a link at its name (ERROR_CANT_ACCESS_FILE).
HANDLE openForWritingNoFollow(const Path& path, DWORD access, DWORD share, DWORD disposition);

/// Opens `path` (created when missing, a reparse point refused) with every sharing allowed and
/// locks its first byte exclusively, trying again with backoff for up to `timeoutMs` while another
/// handle holds it. On Acquired `lock` holds it until it is closed; it is not inheritable.
LockOutcome lockExclusive(const Path& path, std::uint32_t timeoutMs, HANDLE& lock);

/// Writes all bytes in one call; false for more bytes than one call takes.
bool writeOnce(HANDLE file, std::string_view bytes);

/// The normalised final path of an open file, with its long-path prefix. May throw
/// std::bad_alloc.
bool finalPathOf(HANDLE file, Path& out);

/// Removes the long-path prefix of a final path where it has a shorter name without one.
void stripLongPathPrefix(Path& path);

/// The part of an attribute word that SetFileAttributesW takes, with the read-only bit as asked.
DWORD settableAttributes(DWORD attributes, bool readOnly);

/// Removes the entry with `attributes` at `path`, a directory with its contents, read-only files
/// included; a reparse point goes as the link itself. Failures are seen only by checking `path`
/// afterwards. May throw std::bad_alloc.
void removeEntry(const Path& path, DWORD attributes);

}  // namespace tolvarine::windows
