/*
 * Reduces a Windows attribute word and a reparse tag to Attributes by bit tests alone.
 */
#include "platform/reparse_tag.h"

namespace tolvarine {

bool isLinkReparseTag(std::uint32_t tag) {
    // 0x8000001B lacks the surrogate bit, so AppExecLinkTag needs its own comparison.
    return tag == 0 || (tag & reparse::NameSurrogateBit) != 0 || tag == reparse::AppExecLinkTag;
}

Attributes attributesFromWord(std::uint32_t word, std::uint32_t tag) {
    const bool reparsePoint = (word & reparse::ReparsePointBit) != 0;
    return {Presence::Present, (word & reparse::DirectoryBit) != 0,
            reparsePoint && isLinkReparseTag(tag)};
}

}  // namespace tolvarine
