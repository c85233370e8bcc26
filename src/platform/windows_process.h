#pragma once
// Process helpers of the Windows seam: a process's image path and FILETIME values as numbers.

#include <windows.h>

#include <cstdint>

#include "platform/system.h"

namespace tolvarine::windows {

/// The Win32 path of the process's image, for a handle with PROCESS_QUERY_LIMITED_INFORMATION.
/// May throw std::bad_alloc.
bool readImagePath(HANDLE process, Path& image);

/// A FILETIME as one count of 100-ns ticks.
std::uint64_t ticksOf(const FILETIME& time);

}  // namespace tolvarine::windows
