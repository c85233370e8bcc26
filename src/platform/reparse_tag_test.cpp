// The link meaning of each Windows reparse tag, with the system's exact values; runs on every
// host, since the rule is plain numbers.
#include "platform/reparse_tag.h"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

struct TagCase {
    const char* name;
    std::uint32_t tag;
    bool link;
};

// Only name surrogates and App Execution Aliases stand for another name.
constexpr TagCase kTags[] = {
    {"IO_REPARSE_TAG_SYMLINK", 0xA000000C, true},
    {"IO_REPARSE_TAG_MOUNT_POINT (junction)", 0xA0000003, true},
    {"IO_REPARSE_TAG_APPEXECLINK", 0x8000001B, true},
    {"IO_REPARSE_TAG_WCI_LINK", 0xA0000027, true},
    {"IO_REPARSE_TAG_CLOUD", 0x9000001A, false},
    {"IO_REPARSE_TAG_CLOUD_1", 0x9000101A, false},
    {"IO_REPARSE_TAG_CLOUD_F", 0x9000F01A, false},
    {"IO_REPARSE_TAG_DEDUP", 0x80000013, false},
    {"IO_REPARSE_TAG_WOF", 0x80000017, false},
    {"no tag could be read", 0, true},
};

TEST(ReparseTag, OnlyNameSurrogatesAndAppExecutionAliasesAreLinks) {
    for (const TagCase& c : kTags) EXPECT_EQ(isLinkReparseTag(c.tag), c.link) << c.name;
}

TEST(ReparseTag, TheTagDecidesOnlyWhereTheWordHasTheReparseBit) {
    constexpr std::uint32_t directory = reparse::DirectoryBit;
    constexpr std::uint32_t reparsePoint = reparse::ReparsePointBit;
    for (const TagCase& c : kTags) {
        const Attributes asDirectory = attributesFromWord(directory | reparsePoint, c.tag);
        EXPECT_EQ(asDirectory.presence, Presence::Present) << c.name;
        EXPECT_TRUE(asDirectory.directory) << c.name;
        EXPECT_EQ(asDirectory.reparsePoint, c.link) << c.name;
        EXPECT_EQ(attributesFromWord(reparsePoint, c.tag).reparsePoint, c.link) << c.name;
        EXPECT_FALSE(attributesFromWord(directory, c.tag).reparsePoint) << c.name;
    }
    EXPECT_FALSE(attributesFromWord(0x20, 0).directory);
}

}  // namespace
}  // namespace tolvarine
