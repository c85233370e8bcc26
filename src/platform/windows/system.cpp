// The seam on Windows. Each operation is the one Win32 call (or short sequence) that defines it,
// with the documented arguments. A FileHandle carries the HANDLE value itself. A move, copy,
// deletion or temporary file that another process holds for a moment is retried
// (retry.h), and read-only, hidden and system attributes are lifted where they would refuse
// the call. An allocation that fails leaves as std::bad_alloc, the one exception of the helper
// (docs/design.md).
#include <windows.h>

#include "platform/backoff.h"
#include "platform/reparse_tag.h"
#include "platform/system.h"
#include "platform/windows/argument_quoting.h"
#include "platform/windows/files.h"
#include "platform/windows/process.h"
#include "platform/windows/retry.h"
#include "platform/windows/services.h"
#include "platform/windows/signature.h"
#include "platform/windows/volume.h"

namespace tolvarine {
namespace {

using namespace windows;

HANDLE toHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle fromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// Done for 0, else failed with the Win32 error.
Result<void> doneOr(ErrorCode error) {
    if (error == 0) return {};
    return SystemError::native(error);
}

// The result of the call just made.
Result<void> doneIf(bool done) { return doneOr(errorUnless(done)); }

// A read-only file refuses to be deleted, to be replaced by a move (a backup left read-only by an
// earlier attempt of the same transaction) and the write handle of a flush: on
// ERROR_ACCESS_DENIED the attributes of `protectedFile` are lifted and `call` (0 or the error) is
// made once more. They are put back should it still fail, and after a flush, which leaves the
// file in place.
template <class Call>
ErrorCode liftingOnDenial(const Path& protectedFile, bool putBack, Call call) {
    const ErrorCode error = call();
    if (error != ERROR_ACCESS_DENIED) return error;
    const DWORD lifted = liftAttributes(protectedFile);
    if (lifted == INVALID_FILE_ATTRIBUTES) return error;
    const ErrorCode again = call();
    if (again != 0 || putBack) putAttributesBack(protectedFile, lifted);
    return again;
}

// CopyFileW leaves the copy's data to the cache; only a flush through a handle of our own puts it
// on disk.
ErrorCode flushOnce(const Path& path) {
    return liftingOnDenial(path, /*putBack=*/true, [&] {
        const ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return errorUnless(file.valid() && FlushFileBuffers(file.get()));
    });
}

ErrorCode deleteOnce(const Path& path) {
    return liftingOnDenial(path, /*putBack=*/false,
                           [&] { return errorUnless(DeleteFileW(path.c_str())); });
}

ErrorCode moveOnce(const Path& from, const Path& to, DWORD flags) {
    return liftingOnDenial(to, /*putBack=*/false, [&] {
        return errorUnless(MoveFileExW(from.c_str(), to.c_str(), flags));
    });
}

// The destination's read-only, hidden and system attributes refuse a replacing copy, so they are
// lifted first. The copy then gets exactly the source's attributes, those the installed file had
// when it was backed up.
ErrorCode copyOnce(const Path& from, const Path& to) {
    const DWORD source = GetFileAttributesW(from.c_str());
    const DWORD lifted = liftAttributes(to);
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        const ErrorCode error = failureCode();
        putAttributesBack(to, lifted);
        return error;
    }
    const DWORD kept = source != INVALID_FILE_ATTRIBUTES ? source : GetFileAttributesW(to.c_str());
    if (kept == INVALID_FILE_ATTRIBUTES) return failureCode();
    return errorUnless(putAttributesBack(to, kept));
}

// Retries `attempt(target)` while another process holds `target` (a system path) for a moment.
template <class Attempt>
Result<void> retriedWhileHeld(const Path& target, Attempt attempt) {
    return doneOr(retryWhileFileHeld(target, attempt));
}

// Moves of every kind.
Result<void> moveRetried(const Path& from, const Path& to, DWORD flags) {
    const Path source = systemPath(from);
    return retriedWhileHeld(systemPath(to), [&](const Path& target) {
        return moveOnce(source, target, flags);
    });
}

// Starts a process that inherits no handle (bInheritHandles FALSE); CreateProcessW may write into
// the command line, so it is a buffer of the caller's. On success the thread's handle is closed
// and `info` keeps the process's.
bool createProcess(const Path& program, std::wstring& commandLine, DWORD flags,
                   DWORD startupFlags, const Path* workingDirectory, PROCESS_INFORMATION& info) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = startupFlags;
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                        nullptr, workingDirectory != nullptr ? workingDirectory->c_str() : nullptr,
                        &startup, &info))
        return false;
    CloseHandle(info.hThread);
    return true;
}

// Shows no busy cursor, and starts in a process group of its own without the caller's console,
// so that it outlives the caller and a console event sent to the caller does not reach it.
Result<std::uint32_t> startWithArguments(const Path& executable,
                                         const std::vector<NativeString>& arguments,
                                         const Path* workingDirectory,
                                         PROCESS_INFORMATION& info) {
    std::wstring commandLine = argumentCommandLine(executable, arguments);
    if (!createProcess(executable, commandLine, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                       STARTF_FORCEOFFFEEDBACK, workingDirectory, info))
        return SystemError::native(GetLastError());
    return static_cast<std::uint32_t>(info.dwProcessId);
}

// The volume, file index, size and times of an open handle; ChangeTime is the one FileBasicInfo
// gives, which a write or an attribute change moves.
FileIdentity handleIdentity(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandle(handle, &info) == 0 ||
        GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0)
        return {};
    return FileIdentity{
        true, info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
        static_cast<std::int64_t>(ticksOf(info.ftLastWriteTime)), basic.ChangeTime.QuadPart};
}

class WindowsSystem final : public System {
public:
    Attributes queryAttributes(const Path& path) override {
        const Path text = systemPath(path);
        const DWORD attributes = GetFileAttributesW(text.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return Attributes{failedPresence(), false, false};
        Attributes result = attributesFromWord(attributes, 0);
        result.reparsePoint = isLinkEntry(text, attributes);
        return result;
    }

    FileInfo queryFile(const Path& path) override {
        const ScopedHandle file(openForQuery(systemPath(path)));
        if (!file.valid()) return FileInfo{failedPresence(), false, 0};
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file.get(), &info)) return FileInfo{};
        return FileInfo{
            Presence::Present, (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
            (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
    }

    FinalPath finalPath(const Path& path) override {
        const ScopedHandle file(openForQuery(systemPath(path)));
        if (!file.valid()) {
            const DWORD error = GetLastError();
            return FinalPath{isAbsence(error) ? Presence::Missing : Presence::Failed, {},
                             isNameTooLong(error)};
        }
        return finalPathOf([&file](DWORD flags, wchar_t* buffer, DWORD size) {
            return GetFinalPathNameByHandleW(file.get(), buffer, size, flags);
        });
    }

    // A record that another helper is renaming into place is held with DELETE access for that
    // moment, which this share mode keeps out: the open waits for it as writers do.
    Result<FileHandle> openForReading(const Path& path) override {
        HANDLE handle = INVALID_HANDLE_VALUE;
        const Result<void> opened = retriedWhileHeld(systemPath(path), [&](const Path& target) {
            handle = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
            return errorUnless(handle != INVALID_HANDLE_VALUE);
        });
        if (!opened) return opened.error();
        return fromHandle(handle);
    }

    // DELETE access for the rename of moveHeldFile; sharing only reading keeps every writer,
    // renamer and deleter out until the handle closes.
    Result<FileHandle> openForHolding(const Path& path) override {
        const HANDLE handle = CreateFileW(systemPath(path).c_str(), GENERIC_READ | DELETE,
                                          FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                          nullptr);
        if (handle == INVALID_HANDLE_VALUE) return SystemError::native(failureCode());
        return fromHandle(handle);
    }

    Result<std::size_t> readFile(FileHandle file, unsigned char* buffer,
                                 std::size_t capacity) override {
        const DWORD wanted = capacity > kMaxCount ? kMaxCount : static_cast<DWORD>(capacity);
        DWORD n = 0;
        if (ReadFile(toHandle(file), buffer, wanted, &n, nullptr) == 0)
            return SystemError::native(failureCode());
        return static_cast<std::size_t>(n);
    }

    Result<FileHandle> createTemporary(const Path& path) override {
        HANDLE handle = INVALID_HANDLE_VALUE;
        const Result<void> created = doneOr(retryWhileHeld([&] {
            handle = openForWritingNoFollow(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
            return errorUnless(handle != INVALID_HANDLE_VALUE);
        }));
        if (!created) return created.error();
        return fromHandle(handle);
    }

    Result<void> writeFile(FileHandle file, std::string_view bytes) override {
        return doneIf(writeOnce(toHandle(file), bytes));
    }

    Result<void> flushFile(FileHandle file) override {
        return doneIf(FlushFileBuffers(toHandle(file)) != 0);
    }

    void closeFile(FileHandle file) override { CloseHandle(toHandle(file)); }

    void appendToFile(const Path& path, std::string_view bytes) override {
        const ScopedHandle file(
            openForWritingNoFollow(path, FILE_APPEND_DATA, kShareAll, OPEN_ALWAYS));
        if (file.valid()) writeOnce(file.get(), bytes);
    }

    Result<void> deleteFile(const Path& path) override {
        return retriedWhileHeld(systemPath(path), deleteOnce);
    }

    Result<void> replaceFile(const Path& from, const Path& to) override {
        return moveRetried(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }

    Result<void> createDirectory(const Path& path) override {
        const Path text = systemPath(path);
        if (CreateDirectoryW(text.c_str(), nullptr)) return {};
        const ErrorCode error = failureCode();
        if (error != ERROR_ALREADY_EXISTS) return SystemError::native(error);
        const DWORD attributes = GetFileAttributesW(text.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return SystemError::native(failureCode());
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return SystemError::native(error);
        return {};
    }

    // MoveFileExW renames a link or junction itself. A directory can neither replace nor be
    // copied, and MoveFileExW refuses one with either flag, so it is renamed to a free name only.
    Result<void> moveFile(const Path& from, const Path& to) override {
        const DWORD attributes = GetFileAttributesW(systemPath(from).c_str());
        const bool directory =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return moveRetried(from, to,
                           directory ? 0 : MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
    }

    // A read-only file at `to` refuses to be replaced, as with moveFile.
    Result<void> moveHeldFile(FileHandle file, const Path&, const Path& to) override {
        return retriedWhileHeld(systemPath(to), [&](const Path& target) {
            return liftingOnDenial(target, /*putBack=*/false,
                                   [&] { return renameThroughHandle(toHandle(file), target); });
        });
    }

    // Nothing to do: NTFS logs every name change in order, and the journal write that follows a
    // loop of moves renames with MOVEFILE_WRITE_THROUGH, which returns only once the log holds
    // that rename and so every move logged before it.
    Result<void> flushDirectory(const Path&) override { return {}; }

    Result<void> copyFile(const Path& from, const Path& to) override {
        const Path source = systemPath(from);
        return retriedWhileHeld(systemPath(to),
                                [&](const Path& target) { return copyOnce(source, target); });
    }

    Result<void> flushFileAt(const Path& path) override {
        return retriedWhileHeld(systemPath(path), flushOnce);
    }

    // What stays behind answers the error of the last removal that failed, when it was seen.
    Result<void> removeTree(const Path& path) override {
        const Path text = systemPath(path);
        const DWORD attributes = GetFileAttributesW(text.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return doneOr(isAbsence(GetLastError()) ? 0 : failureCode());
        removeEntry(text, attributes, isLinkEntry(text, attributes));
        return doneIf(GetFileAttributesW(text.c_str()) == INVALID_FILE_ATTRIBUTES &&
                      isAbsence(GetLastError()));
    }

    // A junction at the directory itself would be followed by FindFirstFileExW: it is refused
    // first.
    // What is no directory, or a link to one, answers ERROR_DIRECTORY.
    Result<std::vector<Path>> listDirectory(const Path& directory) override {
        const Path text = systemPath(directory);
        const DWORD attributes = GetFileAttributesW(text.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return SystemError::native(failureCode());
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || isLinkEntry(text, attributes))
            return SystemError::native(ERROR_DIRECTORY);
        WIN32_FIND_DATAW entry{};
        const Path pattern = text + (text.ends_with(L'\\') ? L"*" : L"\\*");
        const ScopedFind search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                                 FindExSearchNameMatch, nullptr, 0));
        if (!search.valid()) return SystemError::native(failureCode());
        std::vector<Path> found;
        do {
            const Path name = entry.cFileName;
            if (name != L"." && name != L"..") found.push_back(name);
        } while (FindNextFileW(search.get(), &entry));
        if (const DWORD ended = GetLastError(); ended != ERROR_NO_MORE_FILES)
            return SystemError::native(ended);
        return found;
    }

    // GetDiskFreeSpaceExW takes a long-form directory only with its final separator.
    Result<std::uint64_t> freeSpace(const Path& path) override {
        Path text = systemPath(path);
        if (text != path && !text.empty() && text.back() != L'\\') text += L'\\';
        ULARGE_INTEGER available{};
        if (!GetDiskFreeSpaceExW(text.c_str(), &available, nullptr, nullptr))
            return SystemError::native(failureCode());
        return static_cast<std::uint64_t>(available.QuadPart);
    }

    // Full sharing, so that a scanner or indexer that opens the file is never taken for a
    // helper: only the byte-range lock counts. It is dropped by the system when the handle is
    // closed, the holder's death included. The handle is not inheritable.
    Result<std::optional<FileHandle>> lockFile(const Path& path,
                                               std::uint32_t timeoutMs) override {
        const HANDLE file = openForWritingNoFollow(path, GENERIC_READ, kShareAll, OPEN_ALWAYS);
        if (file == INVALID_HANDLE_VALUE) return SystemError::native(failureCode());
        bool acquired = false;
        ErrorCode error = 0;
        retryWhile(timeoutMs, [&] {
            OVERLAPPED at{};
            if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
                acquired = true;
            else if (GetLastError() != ERROR_LOCK_VIOLATION) error = failureCode();
            return !acquired && error == 0;
        });
        if (acquired) return std::optional<FileHandle>(fromHandle(file));
        CloseHandle(file);
        if (error != 0) return SystemError::native(error);
        return std::optional<FileHandle>();
    }

    // Closing the handle releases its lock with it.
    void unlockFile(FileHandle lock) override { CloseHandle(toHandle(lock)); }

    WaitOutcome waitForProcess(std::uint32_t pid, std::uint32_t timeoutMs) override {
        const ScopedHandle process(openForWaiting(pid));
        // The system's answer for an id that no process has.
        if (!process.valid())
            return GetLastError() == ERROR_INVALID_PARAMETER ? WaitOutcome::NoSuchProcess
                                                             : WaitOutcome::Failed;
        // Ids come back soon on Windows: a process younger than the helper is not the one that
        // started it, which has ended.
        if (createdAfterThisProcess(process.get())) return WaitOutcome::NoSuchProcess;
        const DWORD waited = WaitForSingleObject(process.get(), timeoutMs);
        if (waited == WAIT_OBJECT_0) return WaitOutcome::Exited;
        return waited == WAIT_TIMEOUT ? WaitOutcome::TimedOut : WaitOutcome::Failed;
    }

    ProcessQuery queryProcess(std::uint32_t pid, std::uint64_t& created, Path& image) override {
        const ScopedHandle process(openForQuery(pid));
        if (!process.valid()) return ProcessQuery::OpenFailed;
        if (!creationTicks(process.get(), created)) return ProcessQuery::TimesFailed;
        const Liveness state = liveness(process.get());
        if (state == Liveness::Unknown) return ProcessQuery::TimesFailed;
        if (state == Liveness::Ended) return ProcessQuery::Exited;
        return readImagePath(process.get(), image) ? ProcessQuery::Ok : ProcessQuery::ImageFailed;
    }

    Result<std::uint32_t> startProcess(const Path& executable,
                                       const Path& workingDirectory) override {
        const Path program = systemPath(executable);
        std::wstring commandLine = restartCommandLine(executable);
        PROCESS_INFORMATION info{};
        if (!createProcess(program, commandLine, 0, 0, &workingDirectory, info)) {
            const ErrorCode error = failureCode();
            const bool there = GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES;
            return SystemError::native(startError(error, there, workingDirectory.size()));
        }
        CloseHandle(info.hProcess);
        return static_cast<std::uint32_t>(info.dwProcessId);
    }

    std::uint32_t currentProcessId() override { return GetCurrentProcessId(); }

    FileHolder findHolder(const std::vector<Path>& paths) override {
        return restartManagerHolder(paths);
    }

    Result<std::uint32_t> startDetached(const Path& executable,
                                        const std::vector<NativeString>& arguments,
                                        const Path& workingDirectory) override {
        PROCESS_INFORMATION info{};
        const Result<std::uint32_t> started =
            startWithArguments(executable, arguments, &workingDirectory, info);
        if (started.ok()) CloseHandle(info.hProcess);
        return started;
    }

    Result<std::uint32_t> runToExit(const Path& executable,
                                    const std::vector<NativeString>& arguments) override {
        PROCESS_INFORMATION info{};
        const Result<std::uint32_t> started =
            startWithArguments(executable, arguments, nullptr, info);
        if (!started) return started;
        const ScopedHandle process(info.hProcess);
        DWORD code = 0;
        if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process.get(), &code))
            return SystemError::native(failureCode());
        return static_cast<std::uint32_t>(code);
    }

    Result<void> secureRandom(unsigned char* buffer, std::size_t size) override {
        return fillRandom(buffer, size);
    }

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

    std::unique_ptr<Sha256> createSha256() override { return newSha256(); }

    std::string errorText(const SystemError& error) override { return messageText(error); }

    SeekPenalty querySeekPenalty(const Path& path) override { return volumeSeekPenalty(path); }

    // Windows keeps no per-file account of cached pages that a process may ask for.
    Residency queryResidency(FileHandle) override { return Residency::Unknown; }

    unsigned usableCores() override { return affinityCores(); }

    FileIdentity openIdentity(FileHandle file) override { return handleIdentity(toHandle(file)); }

    // Opened as the entry itself, so that a link swapped in answers as the link.
    FileIdentity entryIdentity(const Path& path) override {
        const ScopedHandle entry(openForQuery(systemPath(path), FILE_FLAG_OPEN_REPARSE_POINT));
        return entry.valid() ? handleIdentity(entry.get()) : FileIdentity{};
    }

    // Windows takes the hint only when the file is opened: FILE_FLAG_SEQUENTIAL_SCAN on the
    // CreateFileW of openForReading (it widens the cache manager's read-ahead for that handle).
    bool adviseSequential(FileHandle) override { return false; }

    Result<SignatureVerdict> verifySignature(std::string_view publicKey,
                                             std::string_view signature,
                                             std::string_view message) override {
        return verifyP256Signature(publicKey, signature, message);
    }

    Result<bool> isUsablePublicKey(std::string_view publicKey) override {
        return isUsableP256Key(publicKey);
    }
};

}  // namespace

bool isHeldForWriting(const SystemError& error) {
    return error == SystemError::native(ERROR_SHARING_VIOLATION);
}

System& realSystem() {
    static WindowsSystem real;
    return real;
}

}  // namespace tolvarine
