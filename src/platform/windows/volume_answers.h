#pragma once
// What the systems' answers about volumes, page residency and cores mean to the seam, as plain
// rules compiled on every host, so that the Windows ones are tested on Linux too and the Windows
// decisions are tested with Windows' own answers where Wine cannot give them.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace tolvarine {

/// The answer of IOCTL_STORAGE_QUERY_PROPERTY for StorageDeviceSeekPenaltyProperty: whether
/// DeviceIoControl succeeded, how many bytes it returned, how many a whole
/// DEVICE_SEEK_PENALTY_DESCRIPTOR takes, and its IncursSeekPenalty.
struct SeekPenaltyQuery {
    bool succeeded = false;
    std::uint32_t returned = 0;
    std::uint32_t descriptorSize = 0;
    bool incursSeekPenalty = false;
};

/// None or Present from a whole descriptor; Unknown for a failed query (whatever its error: Wine
/// answers 50, a driver without the property 1) or a short one.
SeekPenalty seekPenaltyFromQuery(const SeekPenaltyQuery& query);

/// The device name that opens the volume whose root GetVolumePathNameW gave: "\\.\X:" for a
/// drive root "X:\" (or "\\?\X:\"), else `volumeName`, GetVolumeNameForVolumeMountPointW's
/// "\\?\Volume{...}\", without its trailing backslash. Empty when neither names a local
/// volume (a network share).
std::wstring volumeDeviceName(std::wstring_view volumeRoot, std::wstring_view volumeName);

/// The cores of an affinity mask, at least 1.
unsigned coresOfMask(std::uint64_t mask);

}  // namespace tolvarine
