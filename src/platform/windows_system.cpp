// The seam on Windows. Each operation is the one Win32 call (or short sequence) that defines it,
// with the documented arguments; the file, process and hash helpers it maps onto are in
// windows_files, windows_process and windows_services. A FileHandle carries the HANDLE value
// itself. Paths reach the system as given, in their long form from LongPathLength characters on;
// error values are GetLastError's. A move, copy, deletion or temporary file that another process
// holds for a moment is retried (windows_retry), and read-only, hidden and system attributes are
// lifted where they would refuse the call. An allocation that fails leaves as std::bad_alloc, the
// one exception of the helper (docs/design.md).
#include <windows.h>

#include "platform/reparse_tag.h"
#include "platform/argument_quoting.h"
#include "platform/system.h"
#include "platform/windows_command_line.h"
#include "platform/windows_files.h"
#include "platform/windows_process.h"
#include "platform/windows_retry.h"
#include "platform/windows_services.h"

namespace tolvarine {
namespace {

using namespace windows;

HANDLE toHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle fromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// The call just made failed: GetLastError says why.
IoResult doneIf(bool done) { return done ? IoResult{} : IoResult::failed(failureCode()); }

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

// CopyFileW leaves the copy's data to the cache; only a flush through a handle of our own puts it
// on disk.
ErrorCode flushThroughHandle(const Path& path) {
    const ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() && FlushFileBuffers(file.get()) ? 0 : failureCode();
}

// A read-only file refuses the write handle that the flush needs: its attribute is lifted for
// the flush and put back afterwards.
ErrorCode flushOnce(const Path& path) {
    const ErrorCode error = flushThroughHandle(path);
    if (error != ERROR_ACCESS_DENIED) return error;
    const DWORD lifted = liftAttributes(path);
    if (lifted == INVALID_FILE_ATTRIBUTES) return error;
    const ErrorCode again = flushThroughHandle(path);
    putAttributesBack(path, lifted);
    return again;
}

// A read-only file refuses to be deleted, and to be replaced by a move (a backup left read-only
// by an earlier attempt of the same transaction): on ERROR_ACCESS_DENIED the attributes of
// `protectedFile` are lifted and `call` is made once more; they are put back should it still fail.
template <class Call>
ErrorCode liftingOnDenial(const Path& protectedFile, Call call) {
    if (call()) return 0;
    const ErrorCode error = failureCode();
    if (error != ERROR_ACCESS_DENIED) return error;
    const DWORD lifted = liftAttributes(protectedFile);
    if (lifted == INVALID_FILE_ATTRIBUTES) return error;
    if (call()) return 0;
    const ErrorCode again = failureCode();
    putAttributesBack(protectedFile, lifted);
    return again;
}

ErrorCode deleteOnce(const Path& path) {
    return liftingOnDenial(path, [&] { return DeleteFileW(path.c_str()) != 0; });
}

ErrorCode moveOnce(const Path& from, const Path& to, DWORD flags) {
    return liftingOnDenial(to, [&] { return MoveFileExW(from.c_str(), to.c_str(), flags) != 0; });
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
    const bool readOnly = (kept & FILE_ATTRIBUTE_READONLY) != 0;
    return SetFileAttributesW(to.c_str(), settableAttributes(kept, readOnly)) ? 0 : failureCode();
}

// A directory where a file should be answers ERROR_ACCESS_DENIED as a held file does, but for
// good: that is no reason to wait.
auto heldUnlessDirectory(const Path& path) {
    return [&path](DWORD error) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return isHeldFileError(error) && (attributes == INVALID_FILE_ATTRIBUTES ||
                                          (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
    };
}

// GetDiskFreeSpaceExW takes a long-form directory only with its final separator.
Path freeSpaceDirectory(const Path& path) {
    Path text = systemPath(path);
    if (text != path && !text.empty() && text.back() != L'\\') text += L'\\';
    return text;
}

// Inherits no handle (bInheritHandles FALSE), shows no busy cursor, and starts in a process group
// of its own without the caller's console, so that it outlives the caller and a console event
// sent to the caller does not reach it.
StartResult startWithArguments(const Path& executable, const std::vector<NativeString>& arguments,
                               const Path* workingDirectory, PROCESS_INFORMATION& info) {
    std::wstring commandLine = argumentCommandLine(executable, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
    const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    if (!CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                        nullptr, workingDirectory != nullptr ? workingDirectory->c_str() : nullptr,
                        &startup, &info))
        return StartResult{false, 0, GetLastError()};
    return StartResult{true, info.dwProcessId, 0};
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
        if (!file.valid()) return FinalPath{failedPresence(), {}};
        Path text;
        if (!finalPathOf(file.get(), text)) return FinalPath{Presence::Failed, {}};
        stripLongPathPrefix(text);
        return FinalPath{Presence::Present, std::move(text)};
    }

    bool openForReading(const Path& path, FileHandle& file) override {
        const HANDLE handle = CreateFileW(systemPath(path).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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

    IoResult createTemporary(const Path& path, FileHandle& file) override {
        HANDLE handle = INVALID_HANDLE_VALUE;
        const ErrorCode error = retryWhileHeld([&]() -> DWORD {
            handle = openForWritingNoFollow(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
            return handle != INVALID_HANDLE_VALUE ? 0 : failureCode();
        });
        if (error != 0) return IoResult::failed(error);
        file = fromHandle(handle);
        return {};
    }

    IoResult writeFile(FileHandle file, std::string_view bytes) override {
        return doneIf(writeOnce(toHandle(file), bytes));
    }

    IoResult flushFile(FileHandle file) override {
        return doneIf(FlushFileBuffers(toHandle(file)) != 0);
    }

    void closeFile(FileHandle file) override { CloseHandle(toHandle(file)); }

    void appendToFile(const Path& path, std::string_view bytes) override {
        const ScopedHandle file(
            openForWritingNoFollow(path, FILE_APPEND_DATA, kShareAll, OPEN_ALWAYS));
        if (file.valid()) writeOnce(file.get(), bytes);
    }

    IoResult deleteFile(const Path& path) override {
        const Path text = systemPath(path);
        return IoResult::fromCode(retryWhileHeld([&] { return deleteOnce(text); }, systemClock(),
                                                 heldUnlessDirectory(text)));
    }

    IoResult replaceFile(const Path& from, const Path& to) override {
        return moved(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }

    IoResult createDirectory(const Path& path) override {
        const Path text = systemPath(path);
        if (CreateDirectoryW(text.c_str(), nullptr)) return {};
        const ErrorCode error = failureCode();
        if (error != ERROR_ALREADY_EXISTS) return IoResult::failed(error);
        const DWORD attributes = GetFileAttributesW(text.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return IoResult::failed(failureCode());
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? IoResult{} : IoResult::failed(error);
    }

    IoResult moveFile(const Path& from, const Path& to) override {
        return moved(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
    }

    // Nothing to do: NTFS logs every name change in order, and the journal write that follows a
    // loop of moves renames with MOVEFILE_WRITE_THROUGH, which returns only once the log holds
    // that rename and so every move logged before it.
    IoResult flushDirectory(const Path&) override { return {}; }

    IoResult copyFile(const Path& from, const Path& to) override {
        const Path source = systemPath(from), target = systemPath(to);
        return IoResult::fromCode(retryWhileHeld([&] { return copyOnce(source, target); },
                                                 systemClock(), heldUnlessDirectory(target)));
    }

    IoResult flushFileAt(const Path& path) override {
        const Path text = systemPath(path);
        return IoResult::fromCode(retryWhileHeld([&] { return flushOnce(text); }, systemClock(),
                                                 heldUnlessDirectory(text)));
    }

    // What stays behind answers the error of the last removal that failed, when it was seen.
    IoResult removeTree(const Path& path) override {
        const Path text = systemPath(path);
        const DWORD attributes = GetFileAttributesW(text.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const ErrorCode error = failureCode();
            return isAbsence(error) ? IoResult{} : IoResult::failed(error);
        }
        removeEntry(text, attributes);
        return doneIf(isGone(text));
    }

    // A junction at the directory itself would be followed by FindFirstFileExW: it is refused
    // first.
    bool listDirectory(const Path& directory, std::vector<Path>& names) override {
        const Path text = systemPath(directory);
        const DWORD attributes = GetFileAttributesW(text.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || isLinkEntry(text, attributes))
            return false;
        WIN32_FIND_DATAW entry{};
        const Path pattern = text + (text.ends_with(L'\\') ? L"*" : L"\\*");
        const ScopedFind search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                                 FindExSearchNameMatch, nullptr, 0));
        if (search.get() == INVALID_HANDLE_VALUE) return false;
        std::vector<Path> found;
        do {
            const Path name = entry.cFileName;
            if (name != L"." && name != L"..") found.push_back(name);
        } while (FindNextFileW(search.get(), &entry));
        const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
        if (complete) names = std::move(found);
        return complete;
    }

    bool freeSpace(const Path& path, std::uint64_t& bytes) override {
        ULARGE_INTEGER available{};
        if (!GetDiskFreeSpaceExW(freeSpaceDirectory(path).c_str(), &available, nullptr,
                                 nullptr))
            return false;
        bytes = available.QuadPart;
        return true;
    }

    LockResult lockFile(const Path& path, std::uint32_t timeoutMs, FileHandle& lock) override {
        HANDLE file = INVALID_HANDLE_VALUE;
        const LockOutcome outcome = lockExclusive(path, timeoutMs, file);
        if (outcome == LockOutcome::Acquired) lock = fromHandle(file);
        return {outcome, outcome == LockOutcome::Failed ? failureCode() : 0};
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
        const bool read = readImagePath(process.get(), image);
        return read ? ProcessQuery::Ok : ProcessQuery::ImageFailed;
    }

    StartResult startProcess(const Path& executable, const Path& workingDirectory) override {
        // CreateProcessW may write into the command line, so it gets a buffer of its own.
        std::wstring commandLine = restartCommandLine(executable);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        const Path program = systemPath(executable);
        if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                            nullptr, workingDirectory.c_str(), &startup, &info)) {
            const ErrorCode error = failureCode();
            const bool there = GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES;
            return StartResult{false, 0, startError(error, there, workingDirectory.size())};
        }
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return StartResult{true, info.dwProcessId, 0};
    }

    std::uint32_t currentProcessId() override { return GetCurrentProcessId(); }

    FileHolder findHolder(const std::vector<Path>& paths) override {
        return restartManagerHolder(paths);
    }

    StartResult startDetached(const Path& executable, const std::vector<NativeString>& arguments,
                              const Path& workingDirectory) override {
        PROCESS_INFORMATION info{};
        const StartResult started =
            startWithArguments(executable, arguments, &workingDirectory, info);
        if (started.started) {
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        }
        return started;
    }

    bool runToExit(const Path& executable, const std::vector<NativeString>& arguments,
                   std::uint32_t& exitCode) override {
        PROCESS_INFORMATION info{};
        if (!startWithArguments(executable, arguments, nullptr, info).started) return false;
        const ScopedHandle process(info.hProcess);
        CloseHandle(info.hThread);
        DWORD code = 0;
        if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process.get(), &code))
            return false;
        exitCode = code;
        return true;
    }

    bool secureRandom(unsigned char* buffer, std::size_t size) override {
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

    std::string errorText(ErrorCode code) override { return messageText(code); }

private:
    // Moves of every kind retry a file held for a moment.
    static IoResult moved(const Path& from, const Path& to, DWORD flags) {
        const Path source = systemPath(from), target = systemPath(to);
        return IoResult::fromCode(retryWhileHeld([&] { return moveOnce(source, target, flags); },
                                                 systemClock(), heldUnlessDirectory(target)));
    }
};

}  // namespace

System& realSystem() {
    static WindowsSystem real;
    return real;
}

}  // namespace tolvarine
