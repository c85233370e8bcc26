// Processes on Windows: the identity of a process is its creation time and image path.

#include "platform/windows_process.h"

namespace tolvarine::windows {
namespace {

// The longest image path QueryFullProcessImageNameW is asked for, in UTF-16 units.
constexpr DWORD kImageCapacity = 32768;

}  // namespace

bool readImagePath(HANDLE process, Path& image) {
    Path buffer(kImageCapacity, L'\0');
    DWORD length = kImageCapacity;
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &length)) return false;
    // On success the length no longer counts a terminator, so this trims the buffer to the path
    // itself.
    buffer.resize(length);
    image = std::move(buffer);
    return true;
}

std::uint64_t ticksOf(const FILETIME& time) {
    // Widened before the shift, since a 32-bit value cannot be shifted by 32. High 1 and low 5
    // give 4294967301.
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace tolvarine::windows
