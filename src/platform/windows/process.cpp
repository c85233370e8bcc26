// Processes on Windows: the identity of a process is its creation time and image path; the
// Restart Manager names the processes that use a file.

#include "platform/windows/process.h"

#include <restartmanager.h>

#include "platform/windows/files.h"

namespace tolvarine::windows {
namespace {

// The longest image path QueryFullProcessImageNameW is asked for, in UTF-16 units.
constexpr DWORD kImageCapacity = 32768;

// Its image path, else the name the Restart Manager gives it.
FileHolder holderFrom(const RM_PROCESS_INFO& info) {
    FileHolder holder{info.Process.dwProcessId, {}};
    const ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, holder.pid));
    if (process.valid()) readImagePath(process.get(), holder.image);
    if (holder.image.empty()) holder.image = info.strAppName;
    return holder;
}

FileHolder holderInSession(DWORD session, const std::vector<Path>& paths) {
    std::vector<Path> texts;
    std::vector<LPCWSTR> names;
    for (const Path& path : paths) texts.push_back(systemPath(path));
    for (const Path& text : texts) names.push_back(text.c_str());
    if (RmRegisterResources(session, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0,
                            nullptr) != ERROR_SUCCESS)
        return {};
    std::vector<RM_PROCESS_INFO> infos(4);
    for (int round = 0; round < 4; ++round) {
        UINT needed = 0;
        UINT count = static_cast<UINT>(infos.size());
        DWORD reasons = 0;
        const DWORD result = RmGetList(session, &needed, &count, infos.data(), &reasons);
        if (result == ERROR_MORE_DATA) {
            infos.resize(needed);
            continue;
        }
        if (result != ERROR_SUCCESS) return {};
        for (UINT i = 0; i < count && i < infos.size(); ++i)
            if (infos[i].Process.dwProcessId != GetCurrentProcessId()) return holderFrom(infos[i]);
        return {};
    }
    return {};
}

}  // namespace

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

bool creationTicks(HANDLE process, std::uint64_t& ticks) {
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) return false;
    ticks = ticksOf(creation);
    return true;
}

HANDLE openForWaiting(std::uint32_t pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process != nullptr || GetLastError() != ERROR_ACCESS_DENIED) return process;
    return OpenProcess(SYNCHRONIZE, FALSE, pid);
}

HANDLE openForQuery(std::uint32_t pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process != nullptr || GetLastError() != ERROR_ACCESS_DENIED) return process;
    return OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
}

Liveness livenessFrom(bool codeRead, DWORD exitCode, DWORD waited) {
    if (waited == WAIT_OBJECT_0 || (codeRead && exitCode != STILL_ACTIVE)) return Liveness::Ended;
    if (waited == WAIT_TIMEOUT || codeRead) return Liveness::Running;
    return Liveness::Unknown;
}

Liveness liveness(HANDLE process) {
    DWORD code = 0;
    const bool codeRead = GetExitCodeProcess(process, &code) != 0;
    return livenessFrom(codeRead, code, WaitForSingleObject(process, 0));
}

bool isYounger(std::uint64_t created, std::uint64_t self) { return created > self; }

bool createdAfterThisProcess(HANDLE process) {
    std::uint64_t created = 0, self = 0;
    return creationTicks(process, created) && creationTicks(GetCurrentProcess(), self) &&
           isYounger(created, self);
}

FileHolder restartManagerHolder(const std::vector<Path>& paths) {
    if (paths.empty()) return {};
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return {};
    // The session is ended on every way out, an allocation failure included.
    struct Ender {
        DWORD session;
        ~Ender() { RmEndSession(session); }
    } ender{session};
    return holderInSession(session, paths);
}

ErrorCode startError(ErrorCode error, bool executableThere, std::size_t directoryLength) {
    const bool tooLong = executableThere && directoryLength >= MAX_PATH - 1;
    return tooLong ? ErrorCode{ERROR_FILENAME_EXCED_RANGE} : error;
}

bool keepSystemDialogsAway() {
    return SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, nullptr) != 0;
}

}  // namespace tolvarine::windows
