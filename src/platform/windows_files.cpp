// Files on Windows. Paths are handed over as given (nothing is prefixed or rewritten), error
// values are GetLastError's and "not found" is decided from the error value alone.

#include "platform/windows_files.h"

#include "platform/backoff.h"
#include "platform/path_text.h"

namespace tolvarine::windows {

bool isAbsence(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
        return true;
    default:
        return false;
    }
}

Presence failedPresence() {
    return isAbsence(GetLastError()) ? Presence::Missing : Presence::Failed;
}

// A failure must never read as success, even if the system left no error value behind.
ErrorCode failureCode() {
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

bool isGone(const Path& path) {
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && isAbsence(GetLastError());
}

// An open that asks for no access, so that it succeeds on anything, directories included, and
// follows links to what they name.
HANDLE openForQuery(const Path& path) {
    return CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Opens a file for writing without following a link planted at its name: the link itself is
// opened, seen to be a reparse point and refused, so that a write never lands outside the tree
// (the POSIX side gets the same from O_NOFOLLOW).
HANDLE openForWritingNoFollow(const Path& path, DWORD access, DWORD share, DWORD disposition) {
    const HANDLE handle =
        CreateFileW(path.c_str(), access, share, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return handle;
    CloseHandle(handle);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
}

// Full sharing, so that a scanner or indexer that opens the file is never taken for a helper:
// only the byte-range lock counts. It is dropped by the system when the handle is closed, the
// holder's death included.
LockOutcome lockExclusive(const Path& path, std::uint32_t timeoutMs, HANDLE& lock) {
    const HANDLE file = openForWritingNoFollow(path, GENERIC_READ, kShareAll, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return LockOutcome::Failed;
    LockOutcome outcome = LockOutcome::Busy;
    retryWhile(timeoutMs, [&] {
        OVERLAPPED at{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            outcome = LockOutcome::Acquired;
        else if (GetLastError() != ERROR_LOCK_VIOLATION) outcome = LockOutcome::Failed;
        return outcome == LockOutcome::Busy;
    });
    if (outcome == LockOutcome::Acquired) lock = file;
    else CloseHandle(file);
    return outcome;
}

// WriteFile takes a 32-bit count; a larger buffer is refused rather than split, so that a write
// stays one call. An empty buffer still gets a valid pointer.
bool writeOnce(HANDLE file, std::string_view bytes) {
    if (bytes.size() > kMaxCount) return false;
    static const char nothing = 0;
    const auto count = static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    return WriteFile(file, bytes.empty() ? &nothing : bytes.data(), count, &written, nullptr) &&
           written == count;
}

bool finalPathOf(HANDLE file, Path& out) {
    Path buffer(MAX_PATH, L'\0');
    // The answer may grow between the sizing call and the next one; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        const DWORD n = GetFinalPathNameByHandleW(file, buffer.data(),
                                                  static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return false;
        if (n < buffer.size()) {
            buffer.resize(n);
            out = std::move(buffer);
            return true;
        }
        buffer.assign(n, L'\0');
    }
    return false;
}

// Drive and share forms lose the long-path prefix; a volume without a drive letter has no other
// name than its device form, which is kept whole.
void stripLongPathPrefix(Path& path) {
    constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
    constexpr std::wstring_view globalRoot = L"\\\\?\\GLOBALROOT\\";
    constexpr std::wstring_view longPath = L"\\\\?\\";
    if (path.compare(0, unc.size(), unc) == 0) path.erase(2, unc.size() - 2);
    else if (path.compare(0, globalRoot.size(), globalRoot) == 0) return;
    else if (path.compare(0, longPath.size(), longPath) == 0) path.erase(0, longPath.size());
}

// Only these attributes can be written back; the type bits of the attribute word cannot, and
// FILE_ATTRIBUTE_NORMAL stands for none.
DWORD settableAttributes(DWORD attributes, bool readOnly) {
    const DWORD kept = (attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY)) |
                       (readOnly ? FILE_ATTRIBUTE_READONLY : 0);
    return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

namespace {

class ScopedFind {
public:
    explicit ScopedFind(HANDLE find) : find_(find) {}
    ~ScopedFind() {
        if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
    }
    ScopedFind(const ScopedFind&) = delete;
    ScopedFind& operator=(const ScopedFind&) = delete;
    HANDLE get() const { return find_; }

private:
    HANDLE find_;
};

void removeContents(const Path& directory) {
    WIN32_FIND_DATAW entry{};
    const ScopedFind find(FindFirstFileW(joinPath(directory, L"*").c_str(), &entry));
    if (find.get() == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        removeEntry(joinPath(directory, Path(name)), entry.dwFileAttributes);
    } while (FindNextFileW(find.get(), &entry));
}

}  // namespace

// A reparse point is removed as the link itself and never entered, so that nothing outside the
// tree is touched. Errors are left for the final check of the top to report.
void removeEntry(const Path& path, DWORD attributes) {
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!link && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(path.c_str(), settableAttributes(attributes, false));
    if (directory && !link) removeContents(path);
    if (directory) RemoveDirectoryW(path.c_str());
    else DeleteFileW(path.c_str());
}

}  // namespace tolvarine::windows
