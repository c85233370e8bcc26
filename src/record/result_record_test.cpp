/*
 * Checks the result record against a real directory and in memory. The cases share one
 * ResultRecord and its exact text, so writer and reader are each held to a fixed form and not just
 * to each other. They go from the write and read of a file, through records without the later
 * keys, a failed write and text that needs escapes, to malformed texts and the three answers a
 * reading can give.
 */
#include "record/result_record.h"

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"

namespace tolvarine {
namespace {

using testing::TempDir;

// Filled by position, so the values have to follow the order of ResultRecord's fields. It must
// stay equal to SampleText, where code 5 also appears by its name.
ResultRecord sample() {
    return {"apply",
            5,
            "release-manifest",
            "release.manifest.json",
            "No such file or directory",
            "4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b",
            1718006407,
            "/opt/app/staging/7/release.manifest.json",
            "files.things.pak.sha256"};
}

// Spelled out by hand and not built with resultRecordText, so that a change to the order, the
// escapes or the line ends of the writer shows up as a difference.
const std::string SampleText = "schema=tolvarine-helper-result/v1\n"
                               "command=apply\n"
                               "code=5\n"
                               "codeName=VerifyFailed\n"
                               "step=release-manifest\n"
                               "item=release.manifest.json\n"
                               "error=No such file or directory\n"
                               "transactionId=4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b\n"
                               "time=1718006407\n"
                               "path=/opt/app/staging/7/release.manifest.json\n"
                               "member=files.things.pak.sha256\n";

TEST(ResultRecord, WrittenAsDocumentedAndReadBack) {
    TempDir root;
    ASSERT_TRUE(writeResultRecord(Installation(root.path(), realSystem()), sample()));
    EXPECT_EQ(testing::readBytes(root / ".tolvarine-helper-result"), SampleText);
    EXPECT_FALSE(testing::exists(root / ".tolvarine-helper-result.tmp"));
    const ResultReading reading = readResultRecord(Installation(root.path(), realSystem()));
    EXPECT_EQ(reading.kind, ResultReading::Kind::Read);
    EXPECT_EQ(reading.record, sample());
}

// Earlier helpers wrote no "member", and before that no "path": their records still read.
TEST(ResultRecord, ARecordWithoutAPathOrMemberIsRead) {
    ResultRecord expected = sample();
    expected.member.clear();
    ResultRecord read;
    // Cutting at a key drops that line and those after it: first member alone, then path and
    // member.
    ASSERT_TRUE(parseResultRecord(SampleText.substr(0, SampleText.find("member=")), read));
    EXPECT_EQ(read, expected);
    expected.path.clear();
    ASSERT_TRUE(parseResultRecord(SampleText.substr(0, SampleText.find("path=")), read));
    EXPECT_EQ(read, expected);
    EXPECT_FALSE(parseResultRecord(SampleText + "path=/x\n", read));
    EXPECT_FALSE(parseResultRecord(SampleText + "member=sequence\n", read));
}

TEST(ResultRecord, AFailedWriteAnswersTheSystemsError) {
    TempDir dir;
    const Result<void> written =
        writeResultRecord(Installation(dir / "no-root", realSystem()), sample());
    EXPECT_FALSE(written.ok());
    EXPECT_NE(written.error().code, ErrorCode{0});
    EXPECT_FALSE(testing::exists(dir / "no-root"));
}

// A system's message may hold line breaks, and any text a backslash or a stray control byte:
// each stays on its own line and comes back byte for byte.
TEST(ResultRecord, AnyTextSurvivesTheRoundTrip) {
    ResultRecord r = sample();
    // Holds the four bytes with letter escapes, two that need \xHH, a two-byte UTF-8 character
    // that stays as it is, and an '=' that must not be taken for the key's end.
    r.error = "line one\r\nline two\t\\ \x01\x7F\xC3\xA9 = x";
    r.item = "";
    r.step = "";
    r.transactionId = "";
    r.code = 12;
    r.time = -5;
    const std::string text = resultRecordText(r);
    EXPECT_NE(text.find("error=line one\\r\\nline two\\t\\\\ \\x01\\x7f\xC3\xA9 = x\n"),
              std::string::npos);
    EXPECT_NE(text.find("codeName=Busy\n"), std::string::npos);
    ResultRecord read;
    ASSERT_TRUE(parseResultRecord(text, read));
    EXPECT_EQ(read, r);
}

TEST(ResultRecord, RefusesWhatIsNoWholeRecord) {
    const auto replaced = [](std::string_view from, std::string_view to) {
        std::string text = SampleText;
        // Changes the first match; text that does not occur makes std::string::replace throw, so a
        // case cannot pass unaltered.
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The zero byte needs the explicit length 13 (8 + 1 + 4), since the literal would otherwise
    // end at it; 2147483648 and 9223372036854775808 are one past what the code and the time can
    // hold.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"a key missing", replaced("step=release-manifest\n", "")},
        {"a key twice", SampleText + "code=5\n"},
        {"another schema", replaced("result/v1", "result/v2")},
        {"a line without '='", SampleText + "garbage\n"},
        {"an empty line", replaced("code=5\n", "code=5\n\n")},
        {"a zero byte", replaced("manifest.json", std::string("manifest\0json", 13))},
        {"an unknown escape", replaced("manifest.json", "manifest\\q")},
        {"a short hex escape", replaced("manifest.json", "manifest\\x4")},
        {"an upper-case hex escape", replaced("manifest.json", "manifest\\x4F")},
        {"a final backslash", replaced("item=release.manifest.json", "item=release\\")},
        {"a bad escape in the member", replaced("pak.sha256", "pak\\q")},
        {"a code that is no number", replaced("code=5", "code=five")},
        {"a negative code", replaced("code=5", "code=-5")},
        {"a code above int", replaced("code=5", "code=2147483648")},
        {"a time above 64 bits signed", replaced("time=1718006407", "time=9223372036854775808")},
        {"a time with a plus", replaced("time=1718006407", "time=+1")},
    };
    for (const auto& c : cases) {
        ResultRecord read = sample();
        // A marker the parser must leave in place, since it may not write to the record before the
        // whole text is accepted.
        read.command = "untouched";
        EXPECT_FALSE(parseResultRecord(c.text, read)) << c.what;
        EXPECT_EQ(read.command, "untouched") << c.what;
    }
    ResultRecord read;
    EXPECT_TRUE(parseResultRecord(SampleText + "addedLater=x\n", read)) << "a later key";
    // One line may end in CR LF among LF lines, and this is the lowest time parseTime takes.
    EXPECT_TRUE(parseResultRecord(replaced("time=1718006407\n", "time=-9223372036854775807\r\n"),
                                  read));
    EXPECT_EQ(read.time, -9223372036854775807);
}

TEST(ResultRecord, ReadingTellsMissingFromUnreadable) {
    TempDir root;
    EXPECT_EQ(readResultRecord(Installation(root.path(), realSystem())).kind,
              ResultReading::Kind::Missing);
    testing::writeBytes(root / ".tolvarine-helper-result", "not a record\n");
    EXPECT_EQ(readResultRecord(Installation(root.path(), realSystem())).kind,
              ResultReading::Kind::Unreadable);
    // A whole record padded past any size a record has is not read whole.
    testing::writeBytes(root / ".tolvarine-helper-result",
                        SampleText + "padding=" + std::string(70000, 'x') + "\n");
    // The key "padding" alone would be skipped; it is its 70000 bytes that go past the limit of
    // 65536.
    EXPECT_EQ(readResultRecord(Installation(root.path(), realSystem())).kind,
              ResultReading::Kind::Unreadable);
    // Something is there, so the answer is not Missing, but a directory has no bytes to read.
    testing::makeDirectories(root / "dir/.tolvarine-helper-result");
    EXPECT_EQ(readResultRecord(Installation(root / "dir", realSystem())).kind,
              ResultReading::Kind::Unreadable);
}

}  // namespace
}  // namespace tolvarine
