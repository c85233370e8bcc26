#pragma once
// The Windows seam's questions about storage and cores: a volume's seek penalty and the process's
// cores.

#include "platform/system.h"

namespace tolvarine::windows {

/// The seek-penalty property of the storage device under the volume of `path`
/// (IOCTL_STORAGE_QUERY_PROPERTY, StorageDeviceSeekPenaltyProperty); Unknown when the volume
/// cannot be found or opened, or the query fails (Wine answers error 50).
SeekPenalty volumeSeekPenalty(const Path& path);

/// The cores of the process's affinity mask, at least 1.
unsigned affinityCores();

}  // namespace tolvarine::windows
