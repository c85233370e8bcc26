#include "platform/windows/volume_answers.h"

#include <bit>

namespace tolvarine {

SeekPenalty seekPenaltyFromQuery(const SeekPenaltyQuery& query) {
    if (!query.succeeded || query.descriptorSize == 0 || query.returned < query.descriptorSize)
        return SeekPenalty::Unknown;
    return query.incursSeekPenalty ? SeekPenalty::Present : SeekPenalty::None;
}

std::wstring volumeDeviceName(std::wstring_view volumeRoot, std::wstring_view volumeName) {
    // A long path's root comes back with its prefix.
    if (volumeRoot.size() == 7 && volumeRoot.starts_with(L"\\\\?\\"))
        volumeRoot.remove_prefix(4);
    const bool driveRoot = volumeRoot.size() == 3 && volumeRoot[1] == L':' &&
                           (volumeRoot[2] == L'\\' || volumeRoot[2] == L'/');
    if (driveRoot) return std::wstring(L"\\\\.\\") + volumeRoot[0] + L':';
    std::wstring name(volumeName);
    // CreateFileW opens the volume itself only without the final separator; with it, the root
    // directory of its file system.
    if (!name.starts_with(L"\\\\?\\Volume{")) return {};
    if (name.ends_with(L'\\')) name.pop_back();
    return name;
}

unsigned coresOfMask(std::uint64_t mask) {
    const int count = std::popcount(mask);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}

}  // namespace tolvarine
