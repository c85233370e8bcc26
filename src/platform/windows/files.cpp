// Files on Windows. A path reaches the system as given below LongPathLength characters and in
// its long form from there on; error values are GetLastError's and "not found" is decided from
// the error value alone. A reparse point counts as a link by its tag, never by the attribute bit
// alone: cloud-file placeholders and deduplicated files are reparse points too.

#include "platform/windows/files.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/path_text.h"
#include "platform/reparse_tag.h"

namespace tolvarine::windows {

static_assert(reparse::DirectoryBit == FILE_ATTRIBUTE_DIRECTORY);
static_assert(reparse::ReparsePointBit == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(reparse::SymlinkTag == static_cast<std::uint32_t>(IO_REPARSE_TAG_SYMLINK));
static_assert(reparse::MountPointTag == static_cast<std::uint32_t>(IO_REPARSE_TAG_MOUNT_POINT));
static_assert(reparse::AppExecLinkTag == static_cast<std::uint32_t>(IO_REPARSE_TAG_APPEXECLINK));

bool isAbsence(DWORD error) {
    constexpr DWORD kAbsent[] = {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME,
                                 ERROR_BAD_NETPATH,    ERROR_BAD_NET_NAME,   ERROR_INVALID_DRIVE};
    return std::ranges::find(kAbsent, error) != std::end(kAbsent);
}

bool isNameTooLong(DWORD error) {
    return error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_INSUFFICIENT_BUFFER ||
           error == ERROR_MORE_DATA;
}

Presence failedPresence() {
    return isAbsence(GetLastError()) ? Presence::Missing : Presence::Failed;
}

// A failure must never read as success, even if the system left no error value behind.
ErrorCode failureCode() {
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

ErrorCode errorUnless(bool done) { return done ? 0 : failureCode(); }

// Opening the entry itself, with no access, reads the tag of anything, a directory or a link whose
// target is missing included. The tag 0 of an entry that is no reparse point (any more) counts as
// a link, as does a tag that cannot be read.
bool isLinkEntry(const Path& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    const ScopedHandle entry(openForQuery(path, FILE_FLAG_OPEN_REPARSE_POINT));
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!entry.valid() ||
        !GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof info))
        return true;
    const bool reparsePoint = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return isLinkReparseTag(reparsePoint ? info.ReparseTag : 0);
}

// An open that asks for no access succeeds on anything.
HANDLE openForQuery(const Path& path, DWORD flags) {
    return CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// The name follows the structure, terminated: the system reads it as a Win32 path and converts
// it, long-path prefix included.
DWORD renameThroughHandle(HANDLE file, const Path& to) {
    const std::size_t nameBytes = (to.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, to.c_str(), nameBytes);
    return errorUnless(SetFileInformationByHandle(file, FileRenameInfo, info,
                                                  static_cast<DWORD>(buffer.size())) != 0);
}

namespace {

// The answer of a Win32 call that sizes it: `call(buffer, size)` gives 0 on failure, the length
// when it fits, else the size it needs. The answer may grow between two calls; a few rounds
// settle it.
template <class Call>
bool sizedText(std::size_t firstSize, Path& out, Call call) {
    Path buffer(firstSize, L'\0');
    for (int round = 0; round < 4; ++round) {
        const DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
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

// The answer for one kind of volume name.
bool finalPathAs(const FinalPathQuery& query, DWORD flags, Path& out) {
    return sizedText(MAX_PATH, out, [&](wchar_t* buffer, DWORD size) {
        return query(flags, buffer, size);
    });
}

// Which file a handle has open: its volume and index; nothing when it cannot be read.
std::optional<std::tuple<DWORD, DWORD, DWORD>> identityOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return std::tuple{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

HANDLE refuse(HANDLE handle) {
    CloseHandle(handle);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
}

// A reparse point that is no link (a cloud placeholder, a deduplicated file) must be written
// through the filter that owns it, so it is opened again without FILE_FLAG_OPEN_REPARSE_POINT
// (the first handle closed, as its share mode may keep out the second), and kept only while it
// is still the file first seen: the name may be swapped meanwhile.
HANDLE reopenThroughFilter(const Path& path, HANDLE first, DWORD access, DWORD share) {
    const auto seen = identityOf(first);
    if (!seen) return refuse(first);
    CloseHandle(first);
    const HANDLE again = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (again == INVALID_HANDLE_VALUE) return again;
    return identityOf(again) == seen ? again : refuse(again);
}

}  // namespace

Path systemPath(const Path& path) {
    // The system takes an NT path (\??\C:\...) literally, '/' and ".." included: its text rules
    // are applied here, as for any other root, and it goes in the long form that names the same
    // NT path (\\?\ becomes \??\ in the system), which opens a drive's root too.
    if (path.starts_with(L"\\??\\")) {
        Path normal = NativePathText::lexicallyNormal(path);
        normal[1] = L'\\';
        // \\?\C: alone is the volume, \\?\C:\ its root directory.
        if (WindowsStyle::isSeparator(path.back()) && normal.back() != L'\\') normal += L'\\';
        return normal;
    }
    // A device or long form is taken literally by the system, and so it stays.
    if (path.size() < LongPathLength || longPathForm(path) == path) return path;
    // Where it fails, the system's own call then reports what is wrong with the path.
    Path full;
    if (!sizedText(path.size() + MAX_PATH, full, [&path](wchar_t* buffer, DWORD size) {
            return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
        }))
        return path;
    return full.size() < LongPathLength ? full : longPathForm(full);
}

// Opens a file for writing without following a link planted at its name: the link itself is
// opened, seen to be a link by its tag and refused, so that a write never lands outside the tree
// (the POSIX side gets the same from O_NOFOLLOW).
HANDLE openForWritingNoFollow(const Path& path, DWORD access, DWORD share, DWORD disposition) {
    const Path text = systemPath(path);
    const HANDLE handle =
        CreateFileW(text.c_str(), access, share, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info))
        return refuse(handle);
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return handle;
    if (isLinkReparseTag(info.ReparseTag)) return refuse(handle);
    return reopenThroughFilter(text, handle, access, share);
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

// A volume without a drive letter has no DOS name (the call fails); its NT device path is named
// through GLOBALROOT instead. A DOS name too long for the system is no reason to try the device
// form: on a lettered drive that would not compare with the root's DOS form.
bool finalPathWith(const FinalPathQuery& query, Path& out) {
    if (finalPathAs(query, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, out)) return true;
    if (isNameTooLong(GetLastError())) return false;
    Path device;
    if (!finalPathAs(query, FILE_NAME_NORMALIZED | VOLUME_NAME_NT, device)) return false;
    Path named = globalRootForm(device);
    if (named.empty()) return false;
    out = std::move(named);
    return true;
}

FinalPath finalPathOf(const FinalPathQuery& query) {
    FinalPath answer;
    if (!finalPathWith(query, answer.path)) {
        answer.tooLong = isNameTooLong(GetLastError());
        return answer;
    }
    stripLongPathPrefix(answer.path);
    answer.presence = Presence::Present;
    return answer;
}

// Drive and share forms lose the long-path prefix; a volume without a drive letter has no other
// name than its device form, which is kept whole.
void stripLongPathPrefix(Path& path) {
    constexpr std::wstring_view unc = L"\\\\?\\UNC\\", longPath = L"\\\\?\\";
    if (path.starts_with(L"\\\\?\\GLOBALROOT\\")) return;
    if (path.starts_with(unc)) path.erase(2, unc.size() - 2);
    else if (path.starts_with(longPath)) path.erase(0, longPath.size());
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

DWORD liftAttributes(const Path& path) {
    constexpr DWORD kKeepOut = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kKeepOut) == 0 ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return INVALID_FILE_ATTRIBUTES;
    const DWORD lifted = settableAttributes(attributes & ~kKeepOut, false);
    return SetFileAttributesW(path.c_str(), lifted) ? attributes : INVALID_FILE_ATTRIBUTES;
}

bool putAttributesBack(const Path& path, DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return SetFileAttributesW(path.c_str(), settableAttributes(attributes, readOnly)) != 0;
}

namespace {

void removeContents(const Path& directory) {
    WIN32_FIND_DATAW entry{};
    const ScopedFind find(FindFirstFileW(joinPath(directory, L"*").c_str(), &entry));
    if (!find.valid()) return;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        // The listing carries the tag of a reparse point in dwReserved0.
        const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                          isLinkReparseTag(entry.dwReserved0);
        removeEntry(joinPath(directory, Path(name)), entry.dwFileAttributes, link);
    } while (FindNextFileW(find.get(), &entry));
}

}  // namespace

// A link is removed as the link itself and never entered, so that nothing outside the tree is
// touched. Errors are left for the final check of the top to report.
void removeEntry(const Path& path, DWORD attributes, bool link) {
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!link && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(path.c_str(), settableAttributes(attributes, false));
    if (directory && !link) removeContents(path);
    if (directory) RemoveDirectoryW(path.c_str());
    else DeleteFileW(path.c_str());
}

}  // namespace tolvarine::windows
