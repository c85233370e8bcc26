#pragma once
// Which Windows reparse points count as links, decided by their tag. A plain rule over numbers,
// compiled and tested on every host like the path text rules.

#include <cstdint>

#include "platform/system.h"

namespace tolvarine {

/// The attribute bits and reparse tags the rule reads, with the system's exact values.
namespace reparse {
inline constexpr std::uint32_t DirectoryBit = 0x10;      // FILE_ATTRIBUTE_DIRECTORY
inline constexpr std::uint32_t ReparsePointBit = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
inline constexpr std::uint32_t NameSurrogateBit = 0x20000000;
inline constexpr std::uint32_t SymlinkTag = 0xA000000C;      // IO_REPARSE_TAG_SYMLINK
inline constexpr std::uint32_t MountPointTag = 0xA0000003;   // IO_REPARSE_TAG_MOUNT_POINT
inline constexpr std::uint32_t AppExecLinkTag = 0x8000001B;  // IO_REPARSE_TAG_APPEXECLINK
}  // namespace reparse

/// True for the tags that stand for another name and so count as links: every name surrogate
/// (symbolic link, junction or mount point, and any other the system marks so) and the App
/// Execution Alias. A cloud-file placeholder (IO_REPARSE_TAG_CLOUD*) or a deduplicated file
/// (IO_REPARSE_TAG_DEDUP) is an ordinary entry. The tag 0, which no reparse point has, stands for
/// one that could not be told and counts as a link.
bool isLinkReparseTag(std::uint32_t tag);

/// The Attributes of a present entry with this attribute word and reparse tag (the tag is read
/// only when the word has the reparse point bit; 0 when it could not be read).
Attributes attributesFromWord(std::uint32_t word, std::uint32_t tag);

}  // namespace tolvarine
