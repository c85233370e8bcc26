/*
 * Checks how the helper's version is found in its file and how the report words a failure. One
 * test reads the real helper built beside this test program; the others write small files into a
 * temporary directory, so that the scanner meets whole, split, cut and overlong marks, and the
 * report meets a missing file, a file without a mark and an empty path.
 */
#include "app/version_report.h"

#include <gtest/gtest.h>

#include <string>

#include "core/version.h"
#include "support/files.h"

namespace tolvarine {
namespace {

using namespace std::string_literals;

const std::string Prefix = TOLVARINE_HELPER_VERSION_PREFIX;

TEST(HelperVersion, TheBuiltHelperCarriesThePackageVersion) {
    const Path helper = testing::siblingExecutable("tolvarine-helper");
    EXPECT_EQ(helperBesideThisProgram(realSystem()), helper);
    EXPECT_EQ(readHelperVersion(realSystem(), helper), TOLVARINE_VERSION_TEXT);
    EXPECT_EQ(versionReport(realSystem(), helper), "tolvarine-status " TOLVARINE_VERSION_TEXT
                                     "\ntolvarine-helper " TOLVARINE_VERSION_TEXT "\n");
}

TEST(HelperVersion, FindsOnlyAWholeMark) {
    // Dropping ten of these bytes leaves 65526, so the mark in the second case starts ten bytes
    // before offset 65536.
    const std::string piece(65536, 'x');
    // The s suffix keeps the zero bytes inside the literals. A prefix followed at once by a zero
    // byte gives an empty version, which resets the scanner for the next mark. After the five-byte
    // cut prefix, the mismatching byte is itself the start of a prefix and counts as its first
    // match. Of the 65 digits, the last exceeds the limit of 64 and discards the candidate.
    const struct {
        const char* what;
        std::string bytes;
        std::optional<std::string> version;
    } cases[] = {
        {"mark among other bytes", "MZ\0\0"s + Prefix + "2.3.4-rc1\0tail"s, "2.3.4-rc1"},
        {"mark across two reads", piece.substr(10) + Prefix + "1.0.0\0"s, "1.0.0"},
        {"the reader's own prefix, then a mark", Prefix + "\0"s + Prefix + "5.0\0"s, "5.0"},
        {"a cut prefix, then a mark", Prefix.substr(0, 5) + Prefix + "5.1\0"s, "5.1"},
        {"a mark cut at the end of the file", "x" + Prefix + "1.0", std::nullopt},
        {"a byte no version has", Prefix + "1.0 beta\0"s, std::nullopt},
        {"a version too long", Prefix + std::string(65, '1') + "\0"s, std::nullopt},
        {"no mark", "plain text", std::nullopt},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        testing::writeBytes(dir / "helper", c.bytes);
        EXPECT_EQ(readHelperVersion(realSystem(), dir / "helper"), c.version) << c.what;
    }
    // A missing file gives the same empty answer as one without a mark; versionReport tells them
    // apart by querying the path's attributes.
    EXPECT_EQ(readHelperVersion(realSystem(), dir / "missing"), std::nullopt);
}

TEST(HelperVersion, SaysWhyTheHelpersVersionIsUnknown) {
    testing::TempDir dir;
    const Path helper = dir / "tolvarine-helper";
    const std::string status = "tolvarine-status " TOLVARINE_VERSION_TEXT "\n";
    EXPECT_EQ(versionReport(realSystem(), helper),
              status + "tolvarine-helper unknown (no helper at " + nativeToUtf8(helper) + ")\n");
    // A folder missing on the way counts as the helper missing.
    const Path deeper = dir / "missing/tolvarine-helper";
    EXPECT_EQ(versionReport(realSystem(), deeper),
              status + "tolvarine-helper unknown (no helper at " + nativeToUtf8(deeper) + ")\n");
    // Now the file exists, so the reason changes from a missing helper to a missing version.
    testing::writeBytes(helper, "no mark");
    EXPECT_EQ(versionReport(realSystem(), helper),
              status + "tolvarine-helper unknown (no version in " + nativeToUtf8(helper) + ")\n");
    // An empty path stands for a program that cannot locate itself, and is answered before any
    // file is looked at.
    EXPECT_EQ(versionReport(realSystem(), {}), "tolvarine-status " TOLVARINE_VERSION_TEXT
                                 "\ntolvarine-helper unknown (this program's path is unknown)\n");
}

}  // namespace
}  // namespace tolvarine
