// The link rule over the numbers Windows gives; no system is asked, so it runs on every host.
#include "platform/reparse_tag.h"

namespace tolvarine {

// No reparse point has the tag 0: a tag that could not be told counts as a link.
bool isLinkReparseTag(std::uint32_t tag) {
    return tag == 0 || (tag & reparse::NameSurrogateBit) != 0 || tag == reparse::AppExecLinkTag;
}

Attributes attributesFromWord(std::uint32_t word, std::uint32_t tag) {
    const bool reparsePoint = (word & reparse::ReparsePointBit) != 0;
    return {Presence::Present, (word & reparse::DirectoryBit) != 0,
            reparsePoint && isLinkReparseTag(tag)};
}

}  // namespace tolvarine
