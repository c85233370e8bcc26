/*
 * Runs the sequence file's reader over good, malformed and absent files, and its writer over one
 * number that is then read back.
 */
#include "record/sequence_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/files.h"

namespace tolvarine {
namespace {

using testing::TempDir;

TEST(SequenceFile, ReadsOneNumberAndNothingElse) {
    // Without `bytes` no file is written; without `read` the reader must refuse.
    struct Case {
        std::optional<std::string> bytes;
        std::optional<std::uint64_t> read;
    };
    const Case cases[] = {
        {"42", 42},        {"42\r\n", 42}, {"007", 7},         {"", std::nullopt},
        {"4 2", std::nullopt}, {"42\n43", std::nullopt}, {"-1", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.value_or("<no file>"));
        // A new directory for each case, so that the one without a file does not find the file of
        // the case before.
        TempDir root;
        if (c.bytes) testing::writeBytes(root / "release.sequence", *c.bytes);
        std::uint64_t value = 0;
        EXPECT_EQ(readSequenceFile(Installation(root.path(), realSystem()), value),
                  c.read.has_value());
        if (c.read) {
            EXPECT_EQ(value, *c.read);
        }
    }
}

TEST(SequenceFile, WritesTheNumberAloneAndReadsItBack) {
    TempDir root;
    // The largest 64-bit value, 2^64 - 1, which a signed or narrower number on the way would
    // spoil.
    ASSERT_TRUE(
        writeSequenceFile(Installation(root.path(), realSystem()), 18446744073709551615u).ok());
    EXPECT_EQ(testing::readBytes(root / "release.sequence"), "18446744073709551615");
    std::uint64_t value = 0;
    EXPECT_TRUE(readSequenceFile(Installation(root.path(), realSystem()), value));
    EXPECT_EQ(value, 18446744073709551615u);
    EXPECT_FALSE(testing::exists(root / "release.sequence.tmp"));
}

}  // namespace
}  // namespace tolvarine
