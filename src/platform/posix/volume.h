#pragma once
// The POSIX seam's questions about storage and cores: a volume's seek penalty, a file's page
// residency, the process's cores and the sequential-read hint.

#include <string>

#include "platform/system.h"

namespace tolvarine::posix {

/// The seek penalty of the block device `major`:`minor` as the sysfs tree under `sysfsRoot`
/// ("/sys") tells it: a partition answers for its disk, whose queue/rotational is 0 (None) or 1
/// (Present). Device mapper, md, loop and devices sysfs does not list are Unknown: what their
/// flag says is not where the bytes are.
SeekPenalty blockDeviceSeekPenalty(const std::string& sysfsRoot, unsigned major, unsigned minor);

/// The seek penalty of the volume holding `path`: None on a memory file system (tmpfs, ramfs),
/// else its block device's; Unknown for network and other device-less file systems.
SeekPenalty volumeSeekPenalty(const Path& path);

/// Whether every page of the file open on `fd` is in the page cache (mincore over a read-only
/// mapping, in bounded windows; no page is touched). Unknown when the kernel would not report
/// it: it tells residency only to the file's owner or to whoever may write it.
Residency pageResidency(int fd);

/// The cores of this thread's affinity (the process's, as long as the caller did not change its
/// own), at least 1.
unsigned affinityCores();

/// posix_fadvise(SEQUENTIAL) over the whole file: the kernel reads further ahead.
bool adviseSequentialRead(int fd);

}  // namespace tolvarine::posix
