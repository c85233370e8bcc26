#pragma once
// Process helpers of the Windows seam: a process's image path and FILETIME values as numbers,
// the handle a wait needs, the holders of a file, the restart's command line, and the helper's
// own error mode.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.h"

namespace tolvarine::windows {

/// The Win32 path of the process's image, for a handle with PROCESS_QUERY_LIMITED_INFORMATION.
bool readImagePath(HANDLE process, Path& image);

/// A FILETIME as one count of 100-ns ticks.
std::uint64_t ticksOf(const FILETIME& time);

/// The creation time of a process in FILETIME ticks; false when it cannot be read.
bool creationTicks(HANDLE process, std::uint64_t& ticks);

/// The process opened for a wait: SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION, or
/// SYNCHRONIZE alone where the query right is refused. Null with the last error on failure.
HANDLE openForWaiting(std::uint32_t pid);

/// The process opened for a query: PROCESS_QUERY_LIMITED_INFORMATION and SYNCHRONIZE, or the
/// query right alone where SYNCHRONIZE is refused. Null with the last error on failure.
HANDLE openForQuery(std::uint32_t pid);

/// Whether a process still runs.
enum class Liveness : std::uint8_t { Running, Ended, Unknown };

/// The decision over GetExitCodeProcess's answer (`codeRead`, `exitCode`) and that of a wait of
/// no time (`waited`): a signalled handle or an exit code other than STILL_ACTIVE has ended (a
/// process may end with the code STILL_ACTIVE itself, so only the wait says Running for sure);
/// STILL_ACTIVE with a wait that could not be made (no SYNCHRONIZE right) is Running; Unknown
/// when neither tells.
Liveness livenessFrom(bool codeRead, DWORD exitCode, DWORD waited);

/// livenessFrom for the process behind `process`.
Liveness liveness(HANDLE process);

/// True when the system says that the process was created after the calling one; false also
/// when either creation time cannot be read.
bool createdAfterThisProcess(HANDLE process);

/// The same decision over two creation times in FILETIME ticks.
bool isYounger(std::uint64_t created, std::uint64_t self);

/// The first process other than this one that the Restart Manager lists as using one of the
/// files; pid 0 when it lists none or cannot be asked.
FileHolder restartManagerHolder(const std::vector<Path>& paths);

/// The error a failed CreateProcessW reports: ERROR_FILENAME_EXCED_RANGE when the executable is
/// there and the working directory is too long to be a current directory (MAX_PATH with its final
/// separator; the long form is not taken), else the system's own.
ErrorCode startError(ErrorCode error, bool executableThere, std::size_t directoryLength);

/// The restart's command line: the executable's path text exactly as given, between two double
/// quotes, with no arguments.
inline std::wstring restartCommandLine(const std::wstring& executable) {
    return L"\"" + executable + L"\"";
}

/// Keeps the system's critical-error and open-file dialogs away from the calling thread only, so
/// that a silent helper never waits on a dialog and a process it starts keeps its own error mode
/// (a process-wide SetErrorMode would be inherited).
bool keepSystemDialogsAway();

}  // namespace tolvarine::windows
