#pragma once
// Process helpers of the POSIX seam: waiting through a pidfd or by probing, a process's identity
// from /proc, and starting one with posix_spawn.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace tolvarine::posix {

/// Waits up to `timeoutMs` for `pid` to end: through a pidfd, or by probing where the system has
/// none.
WaitOutcome waitForEnd(pid_t pid, std::uint32_t timeoutMs);

/// Field `index` (1-based, as proc(5) counts, 3 or later) of a /proc/PID/stat line; false when
/// the line has no command name or fewer fields.
bool statField(std::string_view line, int index, std::string_view& field);

/// The state letter of /proc/PID/stat's third field; empty when it cannot be read.
std::string processState(std::uint32_t pid);

/// True for the states of a process that has ended but is still listed: 'Z' (a zombie, not yet
/// waited for) and 'X' (being removed).
bool isEndedState(std::string_view state);

/// The process's start time, in 100-ns units since boot.
bool readStartTime(std::uint32_t pid, std::uint64_t& created);

/// The path of the process's executable image; false when it cannot be read (a zombie has none)
/// or is longer than a Windows image path may be.
bool readImage(std::uint32_t pid, Path& image);

/// The first process other than this one with a descriptor open on one of the files (compared
/// by device and inode), from the descriptors under /proc that this user may see; pid 0 when
/// there is none.
FileHolder scanForHolder(const std::vector<Path>& paths);

/// How spawnWithArguments places the child.
enum class SpawnMode { Detached, Child };

/// Starts `executable` with `arguments` after word 0 and our environment, every descriptor above
/// standard error closed in the child; Detached also gives it the null device for standard input,
/// output and error and a session of its own, and starts it in `workingDirectory`. 0 or the errno
/// value of the failed start.
int spawnWithArguments(const Path& executable, const std::vector<NativeString>& arguments,
                       const Path& workingDirectory, SpawnMode mode, pid_t& pid);

}  // namespace tolvarine::posix
