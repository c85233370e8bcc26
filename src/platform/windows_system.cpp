// The seam on Windows. Each operation is the one Win32 call (or short sequence) that defines it,
// with the documented arguments; a FileHandle carries the HANDLE value itself. Paths are handed
// over as given (nothing is prefixed or rewritten), error values are GetLastError's, "not found"
// is decided from the error value alone, and an allocation that fails answers like a failed call,
// so nothing throws out of here.
#include <windows.h>
#include <bcrypt.h>

#include <limits>
#include <new>
#include <vector>

#include "platform/path_text.h"
#include "platform/system.h"
#include "platform/windows_command_line.h"

namespace tolvarine {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kMaxCount = std::numeric_limits<DWORD>::max();
// The longest image path QueryFullProcessImageNameW is asked for, in UTF-16 units.
constexpr DWORD kImageCapacity = 32768;

HANDLE toHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle fromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

template <class Result, class Body>
Result guarded(Result fallback, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fallback;
    }
}

// The errors by which the system says that the path, or a directory on its way, is not there.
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

// Closes the handle on every way out of a scope; both failure values of Win32 count as none.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ~ScopedHandle() {
        if (valid()) CloseHandle(handle_);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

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
    const HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, disposition,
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

// Only these attributes can be written back; the type bits of the attribute word cannot.
DWORD writableWithoutReadOnly(DWORD attributes) {
    const DWORD kept = attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                     FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY);
    return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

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

void removeEntry(const Path& path, DWORD attributes);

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

// A reparse point is removed as the link itself and never entered, so that nothing outside the
// tree is touched. Errors are left for the final check of the top to report.
void removeEntry(const Path& path, DWORD attributes) {
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!link && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(path.c_str(), writableWithoutReadOnly(attributes));
    if (directory && !link) removeContents(path);
    if (directory) RemoveDirectoryW(path.c_str());
    else DeleteFileW(path.c_str());
}

// SHA-256 from CNG, its hash object in a buffer of the size the provider asks for.
class CngSha256 final : public Sha256 {
public:
    CngSha256() = default;
    CngSha256(const CngSha256&) = delete;
    CngSha256& operator=(const CngSha256&) = delete;
    ~CngSha256() override {
        if (hash_ != nullptr) BCryptDestroyHash(hash_);
        if (provider_ != nullptr) BCryptCloseAlgorithmProvider(provider_, 0);
    }

    // May throw std::bad_alloc for the object buffer; what was obtained is released either way.
    bool open() {
        if (BCryptOpenAlgorithmProvider(&provider_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
            provider_ = nullptr;
            return false;
        }
        DWORD objectLength = 0;
        ULONG got = 0;
        if (BCryptGetProperty(provider_, BCRYPT_OBJECT_LENGTH,
                              reinterpret_cast<PUCHAR>(&objectLength), sizeof objectLength, &got,
                              0) != 0)
            return false;
        object_.resize(objectLength);
        if (BCryptCreateHash(provider_, &hash_, object_.data(), objectLength, nullptr, 0, 0) != 0) {
            hash_ = nullptr;
            return false;
        }
        return true;
    }

    bool update(const unsigned char* data, std::size_t size) override {
        while (usable_ && size > 0) {
            const ULONG chunk = size > kMaxCount ? kMaxCount : static_cast<ULONG>(size);
            usable_ = BCryptHashData(hash_, const_cast<PUCHAR>(data), chunk, 0) == 0;
            data += chunk;
            size -= chunk;
        }
        return usable_;
    }

    bool finish(unsigned char (&digest)[32]) override {
        if (!usable_) return false;
        usable_ = false;  // a finished hash takes no more input
        return BCryptFinishHash(hash_, digest, sizeof digest, 0) == 0;
    }

private:
    BCRYPT_ALG_HANDLE provider_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    std::vector<UCHAR> object_;
    bool usable_ = true;
};

// Frees a buffer that FormatMessage allocated.
class ScopedLocal {
public:
    ScopedLocal() = default;
    ~ScopedLocal() {
        if (memory_ != nullptr) LocalFree(memory_);
    }
    ScopedLocal(const ScopedLocal&) = delete;
    ScopedLocal& operator=(const ScopedLocal&) = delete;
    char*& get() { return memory_; }

private:
    char* memory_ = nullptr;
};

// The system's message for one language, trailing white space (the final CR LF) removed. The
// system sizes the buffer: a fixed one meets different limits on different systems.
bool systemMessage(DWORD code, DWORD language, std::string& out) {
    ScopedLocal buffer;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             nullptr, code, language, reinterpret_cast<LPSTR>(&buffer.get()), 0,
                             nullptr);
    if (n == 0 || buffer.get() == nullptr) return false;
    constexpr std::string_view space = " \t\r\n\v\f";
    while (n > 0 && space.find(buffer.get()[n - 1]) != std::string_view::npos) --n;
    if (n == 0) return false;
    out.assign(buffer.get(), n);
    return true;
}

bool readImagePath(HANDLE process, Path& image) {
    Path buffer(kImageCapacity, L'\0');
    DWORD length = kImageCapacity;
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &length)) return false;
    buffer.resize(length);
    image = std::move(buffer);
    return true;
}

std::uint64_t ticksOf(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

class WindowsSystem final : public System {
public:
    Attributes queryAttributes(const Path& path) override {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return {failedPresence(), false, false};
        return {Presence::Present, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
    }

    FileInfo queryFile(const Path& path) override {
        const ScopedHandle file(openForQuery(path));
        if (!file.valid()) return {failedPresence(), false, 0};
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file.get(), &info)) return {Presence::Failed, false, 0};
        return {Presence::Present, (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
                (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
    }

    FinalPath finalPath(const Path& path) override {
        return guarded(FinalPath{}, [&] {
            const ScopedHandle file(openForQuery(path));
            if (!file.valid()) return FinalPath{failedPresence(), {}};
            Path text;
            if (!finalPathOf(file.get(), text)) return FinalPath{Presence::Failed, {}};
            stripLongPathPrefix(text);
            return FinalPath{Presence::Present, std::move(text)};
        });
    }

    bool openForReading(const Path& path, FileHandle& file) override {
        const HANDLE handle =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        file = fromHandle(handle);
        return true;
    }

    bool readFile(FileHandle file, unsigned char* buffer, std::size_t capacity,
                  std::size_t& got) override {
        const DWORD wanted = capacity > kMaxCount ? kMaxCount : static_cast<DWORD>(capacity);
        DWORD n = 0;
        const bool ok = ReadFile(toHandle(file), buffer, wanted, &n, nullptr) != 0;
        got = ok ? n : 0;
        return ok;
    }

    bool createTemporary(const Path& path, FileHandle& file) override {
        const HANDLE handle = openForWritingNoFollow(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
        if (handle == INVALID_HANDLE_VALUE) return false;
        file = fromHandle(handle);
        return true;
    }

    bool writeFile(FileHandle file, std::string_view bytes) override {
        return writeOnce(toHandle(file), bytes);
    }

    bool flushFile(FileHandle file) override { return FlushFileBuffers(toHandle(file)) != 0; }

    void closeFile(FileHandle file) override { CloseHandle(toHandle(file)); }

    void appendToFile(const Path& path, std::string_view bytes) override {
        const ScopedHandle file(openForWritingNoFollow(path, FILE_APPEND_DATA, kShareAll, OPEN_ALWAYS));
        if (file.valid()) writeOnce(file.get(), bytes);
    }

    ErrorCode deleteFile(const Path& path) override {
        return DeleteFileW(path.c_str()) ? 0 : failureCode();
    }

    bool replaceFile(const Path& from, const Path& to) override {
        return MoveFileExW(from.c_str(), to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }

    bool createDirectory(const Path& path) override {
        if (CreateDirectoryW(path.c_str(), nullptr)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    bool moveFile(const Path& from, const Path& to) override {
        return MoveFileExW(from.c_str(), to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
    }

    ErrorCode copyFile(const Path& from, const Path& to) override {
        if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return failureCode();
        // CopyFileW leaves the copy's data to the cache; only a flush through a handle of our own
        // puts it on disk before the source may go.
        const ScopedHandle copy(CreateFileW(to.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!copy.valid() || !FlushFileBuffers(copy.get())) return failureCode();
        return 0;
    }

    bool removeTree(const Path& path) override {
        return guarded(false, [&] {
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) return isAbsence(GetLastError());
            removeEntry(path, attributes);
            return isGone(path);
        });
    }

    bool freeSpace(const Path& path, std::uint64_t& bytes) override {
        ULARGE_INTEGER available{};
        if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return false;
        bytes = available.QuadPart;
        return true;
    }

    WaitOutcome waitForProcess(std::uint32_t pid, std::uint32_t timeoutMs) override {
        const ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
        // The system's answer for an id that no process has.
        if (!process.valid())
            return GetLastError() == ERROR_INVALID_PARAMETER ? WaitOutcome::NoSuchProcess
                                                             : WaitOutcome::Failed;
        switch (WaitForSingleObject(process.get(), timeoutMs)) {
        case WAIT_OBJECT_0:
            return WaitOutcome::Exited;
        case WAIT_TIMEOUT:
            return WaitOutcome::TimedOut;
        default:
            return WaitOutcome::Failed;
        }
    }

    ProcessQuery queryProcess(std::uint32_t pid, std::uint64_t& created, Path& image) override {
        const ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (!process.valid()) return ProcessQuery::OpenFailed;
        FILETIME creation{}, exit{}, kernel{}, user{};
        if (!GetProcessTimes(process.get(), &creation, &exit, &kernel, &user))
            return ProcessQuery::TimesFailed;
        created = ticksOf(creation);
        const bool read = guarded(false, [&] { return readImagePath(process.get(), image); });
        return read ? ProcessQuery::Ok : ProcessQuery::ImageFailed;
    }

    StartResult startProcess(const Path& executable, const Path& workingDirectory) override {
        return guarded(StartResult{false, 0, ERROR_NOT_ENOUGH_MEMORY}, [&] {
            // CreateProcessW may write into the command line, so it gets a buffer of its own.
            std::wstring commandLine = restartCommandLine(executable);
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION info{};
            if (!CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                nullptr, workingDirectory.c_str(), &startup, &info))
                return StartResult{false, 0, GetLastError()};
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
            return StartResult{true, info.dwProcessId, 0};
        });
    }

    std::uint32_t currentProcessId() override { return GetCurrentProcessId(); }

    std::int64_t currentTime() override {
        // FILETIME counts 100-ns ticks from 1601-01-01; this many lie before 1970-01-01.
        constexpr std::int64_t kTicksBefore1970 = 116444736000000000;
        constexpr std::int64_t kTicksPerSecond = 10000000;
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        const std::int64_t ticks = static_cast<std::int64_t>(ticksOf(now)) - kTicksBefore1970;
        const std::int64_t seconds = ticks / kTicksPerSecond;
        return ticks % kTicksPerSecond < 0 ? seconds - 1 : seconds;
    }

    std::unique_ptr<Sha256> createSha256() override {
        try {
            auto sha = std::make_unique<CngSha256>();
            if (!sha->open()) return nullptr;
            return sha;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    std::string errorText(ErrorCode code) override {
        // US English first, then the system's default language, then whatever the system has.
        static constexpr DWORD kLanguages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                               MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT),
                                               MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)};
        try {
            std::string text;
            for (const DWORD language : kLanguages)
                if (systemMessage(code, language, text)) return text;
        } catch (const std::bad_alloc&) {
            // Falls through to the text that needs no allocation.
        }
        return "unknown error";
    }
};

}  // namespace

System& realSystem() {
    static WindowsSystem real;
    return real;
}

}  // namespace tolvarine
