#pragma once
// File helpers of the Windows seam: error values, the text a path is handed over in, opens that
// ask for no access or follow no link, reparse tags, single-call writes, final paths, attributes
// and tree removal.

#include <windows.h>

#include <functional>
#include <limits>
#include <string_view>

#include "platform/system.h"

namespace tolvarine::windows {

/// Owns what `close` releases (a handle, a directory search, a buffer the system allocated)
/// until the end of its scope, an allocation failure's way out included. Null and
/// INVALID_HANDLE_VALUE, the two failure values of Win32, own nothing.
template <class Handle, auto close>
class Scoped {
public:
    explicit Scoped(Handle handle) : handle_(handle) {}
    ~Scoped() {
        if (valid()) close(handle_);
    }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    Handle get() const { return handle_; }

private:
    Handle handle_;
};

using ScopedHandle = Scoped<HANDLE, CloseHandle>;
using ScopedFind = Scoped<HANDLE, FindClose>;
using ScopedLocal = Scoped<HLOCAL, LocalFree>;

/// Other openers may read, write and delete alike.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
/// The largest count one Win32 call takes.
inline constexpr DWORD kMaxCount = std::numeric_limits<DWORD>::max();

/// True for the errors by which the system says that the path, or a directory on its way, is not
/// there.
bool isAbsence(DWORD error);

/// True for the errors by which the system says that a path is longer than it takes or gives:
/// ERROR_FILENAME_EXCED_RANGE, ERROR_INSUFFICIENT_BUFFER, and ERROR_MORE_DATA, which Wine's
/// GetFinalPathNameByHandleW answers past about 263 characters whatever the buffer.
bool isNameTooLong(DWORD error);

/// Missing or Failed, after the last error of a failed query.
Presence failedPresence();

/// The last error, never 0 after a failure.
ErrorCode failureCode();

/// 0 when the call just made succeeded, else failureCode().
ErrorCode errorUnless(bool done);

/// The text to hand the system for `path`: the path itself below LongPathLength characters,
/// else its full path (GetFullPathNameW: '/' made '\', "." and ".." resolved) in the long form
/// (\\?\ or \\?\UNC\), so that no length limit applies and the text rules stay those of a plain
/// path. An NT path (\??\C:\...), which the system takes literally, is normalised the same way
/// and given as the long form of the same NT path (\\?\C:\...).
Path systemPath(const Path& path);

/// True when the entry with `attributes` at `path` (a system path) counts as a link by its tag
/// (isLinkReparseTag); a reparse point whose tag cannot be read does.
bool isLinkEntry(const Path& path, DWORD attributes);

/// Opens whatever `path` names, directories included, asking for no access; links are followed
/// unless `flags` has FILE_FLAG_OPEN_REPARSE_POINT.
HANDLE openForQuery(const Path& path, DWORD flags = 0);

/// Renames the file open as `file` (opened with DELETE access) to `to`, a system path on its
/// volume, replacing a file there: FILE_RENAME_INFO through SetFileInformationByHandle, so the
/// file renamed is the one open whatever its old name names now. 0 or the error value.
DWORD renameThroughHandle(HANDLE file, const Path& to);

/// Opens a file for writing, refusing a link at its name (ERROR_CANT_ACCESS_FILE). A reparse
/// point of another kind is opened as the ordinary file it is.
HANDLE openForWritingNoFollow(const Path& path, DWORD access, DWORD share, DWORD disposition);

/// Writes all bytes in one call; false for more bytes than one call takes.
bool writeOnce(HANDLE file, std::string_view bytes);

/// GetFinalPathNameByHandleW of one open file with the given flags, into a buffer of the given
/// size; the answer as the call gives it. Tests stand in for the system with it.
using FinalPathQuery = std::function<DWORD(DWORD flags, wchar_t* buffer, DWORD size)>;

/// The normalised final path of an open file, asking `query`, with its long-path prefix; a
/// volume without a drive letter, for which the DOS name fails, in its \\?\GLOBALROOT\Device\...
/// form. False, the last error left as the failed call set it, when no name comes back; a DOS
/// name too long for the system (isNameTooLong) is not asked again in the device form.
bool finalPathWith(const FinalPathQuery& query, Path& out);

/// finalPath's answer for an open file: finalPathWith, its long-path prefix stripped where a
/// shorter name exists; Failed (tooLong after isNameTooLong's errors) when no name comes back.
FinalPath finalPathOf(const FinalPathQuery& query);

/// Removes the long-path prefix of a final path where it has a shorter name without one.
void stripLongPathPrefix(Path& path);

/// The part of an attribute word that SetFileAttributesW takes, with the read-only bit as asked.
DWORD settableAttributes(DWORD attributes, bool readOnly);

/// Clears the attributes of an existing file at `path` (a system path) that keep a writer, a
/// replacing copy or a deletion out (read-only, hidden, system); the word it had, or
/// INVALID_FILE_ATTRIBUTES when there was nothing to lift.
DWORD liftAttributes(const Path& path);

/// Gives a file the settable part of `attributes` again (after liftAttributes, or a copy those of
/// its source); false when the system refuses, nothing to do for INVALID_FILE_ATTRIBUTES.
bool putAttributesBack(const Path& path, DWORD attributes);

/// Removes the entry with `attributes` at `path`, a directory with its contents, read-only files
/// included; a `link` (as isLinkEntry tells) goes as the link itself. Failures are seen only by
/// checking `path` afterwards.
void removeEntry(const Path& path, DWORD attributes, bool link);

}  // namespace tolvarine::windows
