// Storage and cores on Windows. The volume is opened with no access right: the storage
// property query needs none, so neither administrator rights nor a sharing conflict stop it.
#include "platform/windows/volume.h"

#include <windows.h>
#include <winioctl.h>

#include <cwchar>

#include "platform/windows/files.h"
#include "platform/windows/volume_answers.h"

namespace tolvarine::windows {
namespace {

// The root of the volume that holds `path` ("C:\", a mount folder, "\\server\share\").
bool volumeRoot(const Path& path, std::wstring& root) {
    const Path text = systemPath(path);
    std::wstring buffer(text.size() + 2, L'\0');
    if (!GetVolumePathNameW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size())))
        return false;
    root.assign(buffer.c_str());
    return true;
}

// The "\\?\Volume{...}\" name of a mounted volume; empty for a share.
std::wstring volumeName(const std::wstring& root) {
    wchar_t name[MAX_PATH] = {};
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name, MAX_PATH)) return {};
    return name;
}

}  // namespace

SeekPenalty volumeSeekPenalty(const Path& path) {
    std::wstring root;
    if (!volumeRoot(path, root)) return SeekPenalty::Unknown;
    const std::wstring device = volumeDeviceName(root, volumeName(root));
    if (device.empty()) return SeekPenalty::Unknown;
    const ScopedHandle volume(CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    if (!volume.valid()) return SeekPenalty::Unknown;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR descriptor{};
    DWORD returned = 0;
    const bool ok = DeviceIoControl(volume.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query,
                                    sizeof query, &descriptor, sizeof descriptor, &returned,
                                    nullptr) != 0;
    return seekPenaltyFromQuery(
        {ok, returned, sizeof descriptor, descriptor.IncursSeekPenalty != FALSE});
}

unsigned affinityCores() {
    DWORD_PTR process = 0, system = 0;
    // A process spread over several processor groups answers an empty mask: one core is the
    // safe reading of it.
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    return coresOfMask(process);
}

}  // namespace tolvarine::windows
