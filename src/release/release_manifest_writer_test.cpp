/*
 * Checks the text the writer makes for a release, fresh or over an application's manifest, and the
 * refusals it gives instead. The writer reads its own text back before handing it out, so a bad
 * release is refused with the fault and member path the reader would report. Faults in the
 * existing text are found earlier, before the release is written into it.
 */
#include "release/release_manifest_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "release/pem.h"
#include "support/test_keys.h"

namespace tolvarine {
namespace {

using namespace testing;

// Digests and sizes differ per file, so values written under the wrong name would show. There is
// no trust change; tests that need one set it on their copy.
ReleaseManifest release() {
    return {"demo", 3, {{{std::string(64, 'a'), 1}, {std::string(64, 'b'), 2},
                         {std::string(64, 'c'), 3}}}, std::nullopt};
}

TEST(ReleaseManifestWriter, WritesAFreshManifestThatReadsBack) {
    const ManifestWriting writing = releaseManifestText(release(), "");
    ASSERT_TRUE(writing.text);
    // With no existing text the members stand in the order the writer sets them: "product",
    // "sequence", "files". The exact comparison also pins the two-space indent and the final line
    // feed.
    EXPECT_EQ(*writing.text, "{\n"
                             "  \"product\": \"demo\",\n"
                             "  \"sequence\": 3,\n"
                             "  \"files\": {\n"
                             "    \"core.pak\": {\n"
                             "      \"sha256\": \"" + std::string(64, 'a') + "\",\n"
                             "      \"size\": 1\n"
                             "    },\n"
                             "    \"things.pak\": {\n"
                             "      \"sha256\": \"" + std::string(64, 'b') + "\",\n"
                             "      \"size\": 2\n"
                             "    },\n"
                             "    \"media.pak\": {\n"
                             "      \"sha256\": \"" + std::string(64, 'c') + "\",\n"
                             "      \"size\": 3\n"
                             "    }\n"
                             "  }\n"
                             "}\n");
}

TEST(ReleaseManifestWriter, KeepsTheApplicationsMembersInTheirPlaces) {
    ReleaseManifest next = release();
    next.trust = TrustChange{{publicKeyDer(KeyBPem).value_or("")}, {std::string(KeyAId)}};
    // "trust" holds a number here, which the check of the existing text lets through because it
    // does not look at types. The writer then replaces the value where it stands.
    const std::string existing =
        "{\"app\":{\"notes\":[1,\"\xC3\xA9\"]},\"sequence\":2,\"trust\":7,\"tail\":null}";
    const ManifestWriting writing = releaseManifestText(next, existing);
    ASSERT_TRUE(writing.text);
    const std::string& text = *writing.text;
    EXPECT_LT(text.find("\"app\""), text.find("\"sequence\""));
    EXPECT_LT(text.find("\"trust\""), text.find("\"tail\""));
    // "product" is absent from the existing text, so it is appended after the last member instead
    // of taking a place near the top.
    EXPECT_LT(text.find("\"tail\""), text.find("\"product\""));
    EXPECT_NE(text.find("\"\xC3\xA9\""), std::string::npos);
    EXPECT_EQ(readReleaseManifest(text).manifest, next);
    // A release without a trust change drops the one of the manifest it is written over.
    const ManifestWriting again = releaseManifestText(release(), text);
    ASSERT_TRUE(again.text);
    EXPECT_EQ(again.text->find("\"trust\""), std::string::npos);
    EXPECT_NE(again.text->find("\"tail\""), std::string::npos);
}

TEST(ReleaseManifestWriter, RefusesWhatWouldNotReadBack) {
    ReleaseManifest badDigest = release();
    badDigest.files[1].sha256 = "B";
    ReleaseManifest notUtf8 = release();
    // The writer turns this byte into U+FFFD, which reads back as a valid product name. Only the
    // comparison with the original release reveals the change, hence NotUtf8 and not BadValue.
    notUtf8.product = "demo\xFF";
    ReleaseManifest twoLines = release();
    // JSON can carry the line feed as an escape, so the text is well formed; the reader refuses
    // the decoded name for its control character.
    twoLines.product = "a\nb";
    ReleaseManifest emptyKey = release();
    emptyKey.trust = TrustChange{{""}, {}};
    const struct {
        const char* name;
        ReleaseManifest manifest;
        std::string existing;
        ManifestRefusal refusal;
    } cases[] = {
        {"bad digest", badDigest, "", {ManifestFault::BadValue, "files.things.pak.sha256"}},
        {"product not UTF-8", notUtf8, "", {ManifestFault::NotUtf8, "product"}},
        {"product on two lines", twoLines, "", {ManifestFault::BadValue, "product"}},
        {"empty key", emptyKey, "", {ManifestFault::BadValue, "trust.add[0]"}},
        {"existing not JSON", release(), "{\"a\":", {ManifestFault::Malformed, ""}},
        {"existing duplicate", release(), "{\"a\":1,\"a\":1}",
         {ManifestFault::DuplicateMember, "a"}},
        {"existing an array", release(), "[]", {ManifestFault::NotObject, ""}},
    };
    for (const auto& c : cases) {
        const ManifestWriting writing = releaseManifestText(c.manifest, c.existing);
        // A default refusal equals the one expected for "existing not JSON", so the absence of a
        // text has to be checked on its own.
        EXPECT_FALSE(writing.text) << c.name;
        EXPECT_EQ(writing.refusal, c.refusal) << c.name << ": " << writing.refusal.member;
    }
}

}  // namespace
}  // namespace tolvarine
