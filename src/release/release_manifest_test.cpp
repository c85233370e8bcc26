/*
 * Holds the manifest reader, and the check the writer shares with it, to their rules by feeding
 * them texts built around one valid manifest. Most refusal cases swap a single piece of that text,
 * so the expected fault and member path follow from that piece. The valid text and the struct it
 * should read as are separate constants and have to change together. Separate tests probe the size
 * and depth limits.
 */
#include "release/release_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "release/pem.h"
#include "support/test_keys.h"

namespace tolvarine {
namespace {

using namespace testing;

// The three digests differ from one another, so a digest stored at another file's position would
// fail the comparison.
const std::string DigestCore(64, 'a');
// Holds letters as well as digits, which the upper-case case needs: it swaps the first 16
// characters for their upper-case form and keeps the length at 64, leaving case as the only fault.
const std::string DigestThings = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string DigestMedia(64, '0');

// A PEM text as a JSON string's content.
std::string jsonEscaped(std::string_view text) {
    std::string out;
    // Only the line feed is escaped, because a raw one inside a JSON string is a syntax error.
    // Quotes and backslashes would need it too, but PEM text has neither.
    for (const char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// A manifest with every member the helper reads, and members of the application's own at the
// top level, inside a file entry and nested.
const std::string Good =
    "{\"product\":\"tolvarine-demo\",\"sequence\":7,\n"
    " \"app\":{\"notes\":[1,true,{\"x\":null}],\"n\":-1.5e3},\n"
    " \"files\":{\"core.pak\":{\"sha256\":\"" + DigestCore + "\",\"size\":10,\"url\":\"c\"},\n"
    "  \"things.pak\":{\"size\":0,\"sha256\":\"" + DigestThings + "\"},\n"
    "  \"media.pak\":{\"sha256\":\"" + DigestMedia + "\",\"size\":18446744073709551615}},\n"
    " \"trust\":{\"add\":[\"" + jsonEscaped(KeyBPem) + "\"],\"retire\":[\"" +
    std::string(KeyAId) + "\"]}}\n";

// The struct that Good must read as. Files stand at their ManifestFileNames positions, although
// things.pak gives its size before its digest in the text. The media size is 2^64 - 1, the largest
// value the field can hold.
ReleaseManifest goodManifest() {
    return {"tolvarine-demo",
            7,
            {{{DigestCore, 10}, {DigestThings, 0}, {DigestMedia, 18446744073709551615ULL}}},
            TrustChange{{publicKeyDer(KeyBPem).value_or("")}, {std::string(KeyAId)}}};
}

// Swaps only the first occurrence in Good, so `from` has to be specific enough: "size":10 hits
// core.pak, while "size":0 hits things.pak.
std::string replaced(std::string_view from, std::string_view to) {
    std::string out = Good;
    const std::size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // A piece that is not found is reported without ending the test. Good then goes back
    // unchanged, since replace would throw for a position of npos.
    return at == std::string::npos ? out : out.replace(at, from.size(), to);
}

// The count is tested before it is decremented, so zero gives an empty text.
std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    while (times-- > 0) out += text;
    return out;
}

TEST(ReleaseManifest, ReadsTheHelpersMembersAndSkipsTheApplications) {
    const ManifestReading reading = readReleaseManifest(Good);
    ASSERT_TRUE(reading.manifest) << manifestFaultWord(reading.refusal.fault) << " "
                                  << reading.refusal.member;
    EXPECT_EQ(*reading.manifest, goodManifest());
}

TEST(ReleaseManifest, TrustIsOptionalAndEachOfItsListsToo) {
    // Runs from the comma after "files" to the end of Good. That takes the top-level object's
    // closing brace along, so each replacement has to bring its own.
    const std::string trust = Good.substr(Good.find(",\n \"trust\""));
    const std::string without = replaced(trust, "}\n");
    ASSERT_TRUE(readReleaseManifest(without).manifest);
    EXPECT_FALSE(readReleaseManifest(without).manifest->trust);
    const ManifestReading empty = readReleaseManifest(replaced(trust, ",\"trust\":{}}"));
    ASSERT_TRUE(empty.manifest);
    // An empty "trust" object is not the same as none: the optional is set and holds two empty
    // lists.
    EXPECT_EQ(empty.manifest->trust, TrustChange{});
}

TEST(ReleaseManifest, RefusesEachBadInputNamingItsMember) {
    using enum ManifestFault;
    // The top-level object is depth 1, so 31 arrays reach depth 32 and the next one is refused.
    // Its path is "app" followed by 31 times "[0]". The arrays are left unclosed, so the depth
    // fault has to come before the end of the text is noticed.
    const std::string deep = "{\"product\":\"p\",\"app\":" + std::string(40, '[');
    // Wrong-type cases such as "files":[],"f":{ hand the original object to a member the helper
    // skips, which keeps the rest well formed and leaves the type as the fault. The sizes 10.0 and
    // 1e1 both equal 10 and are refused for their form alone.
    const struct {
        const char* name;
        std::string text;
        ManifestFault fault;
        // Empty when the fault concerns the whole text. That includes bytes that are not UTF-8,
        // even where they sit inside a file entry.
        std::string member;
    } cases[] = {
        {"byte order mark", "\xEF\xBB\xBF" + Good, ByteOrderMark, ""},
        {"overlong form", replaced("demo", "demo\xC0\xAF"), NotUtf8, ""},
        {"surrogate", replaced("\"c\"", "\"\xED\xA0\x80\""), NotUtf8, ""},
        {"cut sequence", replaced("\"c\"", "\"\xE2\x82\""), NotUtf8, ""},
        {"above U+10FFFF", replaced("\"c\"", "\"\xF4\x90\x80\x80\""), NotUtf8, ""},
        {"cut short", Good.substr(0, Good.find("\"size\":10")), Malformed, "files.core.pak"},
        {"trailing text", Good + "{}", Malformed, ""},
        {"unpaired surrogate escape", replaced("\"c\"", "\"\\ud800\""), Malformed,
         "files.core.pak"},
        {"comment", "/* x */" + Good, Malformed, ""},
        {"empty", "", Malformed, ""},
        {"array", "[" + Good + "]", NotObject, ""},
        {"text", "\"product\"", NotObject, ""},
        {"duplicate top-level", replaced("\"sequence\":7", "\"sequence\":7,\"sequence\":8"),
         DuplicateMember, "sequence"},
        {"duplicate nested", replaced("{\"x\":null}", "{\"x\":null,\"x\":1}"), DuplicateMember,
         "app.notes[2].x"},
        {"duplicate in a file", replaced("\"url\":\"c\"", "\"size\":10"), DuplicateMember,
         "files.core.pak.size"},
        {"deep nesting", deep, TooDeep, "app" + repeated("[0]", MaxManifestDepth - 1)},
        {"above 2^64-1", replaced("18446744073709551615", "18446744073709551616"), OutOfRange,
         "files.media.pak.size"},
        {"negative", replaced("\"sequence\":7", "\"sequence\":-7"), Negative, "sequence"},
        {"minus zero", replaced("\"sequence\":7", "\"sequence\":-0"), Negative, "sequence"},
        {"fraction", replaced("\"size\":10", "\"size\":10.0"), Fraction, "files.core.pak.size"},
        {"exponent", replaced("\"size\":10", "\"size\":1e1"), Exponent, "files.core.pak.size"},
        {"capital exponent", replaced("\"size\":0", "\"size\":0E0"), Exponent,
         "files.things.pak.size"},
        {"no product", replaced("\"product\":\"tolvarine-demo\",", ""), Missing, "product"},
        {"a file missing", Good.substr(0, Good.find(",\n  \"media.pak\"")) + "}}", Missing,
         "files.media.pak"},
        {"no size", replaced(",\"size\":10", ""), Missing, "files.core.pak.size"},
        {"extra file", replaced("\"files\":{", "\"files\":{\"readme.txt\":{},"), Extra,
         "files.readme.txt"},
        {"extra trust verb", replaced("\"trust\":{", "\"trust\":{\"replace\":[],"), Extra,
         "trust.replace"},
        {"product a number", replaced("\"tolvarine-demo\"", "5"), WrongType, "product"},
        {"sequence a text", replaced("\"sequence\":7", "\"sequence\":\"7\""), WrongType,
         "sequence"},
        {"sequence null", replaced("\"sequence\":7", "\"sequence\":null"), WrongType, "sequence"},
        {"files an array", replaced("\"files\":{", "\"files\":[],\"f\":{"), WrongType, "files"},
        {"a file a text", replaced("\"media.pak\":{", "\"media.pak\":\"x\",\"m\":{"), WrongType,
         "files.media.pak"},
        {"add a text", replaced("\"add\":[", "\"add\":\"\",\"a\":["), WrongType, "trust.add"},
        {"a key a number", replaced("\"add\":[", "\"add\":[1,"), WrongType, "trust.add[0]"},
        {"a key an object", replaced("\"retire\":[", "\"retire\":[{},"), WrongType,
         "trust.retire[0]"},
        {"upper-case digest", replaced(DigestThings, "0123456789ABCDEF" + DigestThings.substr(16)),
         BadValue, "files.things.pak.sha256"},
        {"short digest", replaced(DigestCore, DigestCore.substr(1)), BadValue,
         "files.core.pak.sha256"},
        {"a key that is no PEM", replaced("\"add\":[", "\"add\":[\"key\","), BadValue,
         "trust.add[0]"},
        {"a private key label", replaced("BEGIN PUBLIC", "BEGIN PRIVATE"), BadValue,
         "trust.add[0]"},
        {"a bad key id", replaced("\"retire\":[", "\"retire\":[\"A\","), BadValue,
         "trust.retire[0]"},
        {"empty product", replaced("\"tolvarine-demo\"", "\"\""), BadValue, "product"},
        {"product on two lines", replaced("tolvarine-demo", "a\\nb"), BadValue, "product"},
    };
    for (const auto& c : cases) {
        const ManifestReading reading = readReleaseManifest(c.text);
        // Needed beside the comparison below: a default ManifestRefusal is already Malformed with
        // an empty member, so an accepted text could otherwise pass for cases such as "trailing
        // text".
        EXPECT_FALSE(reading.manifest) << c.name;
        EXPECT_EQ(reading.refusal, (ManifestRefusal{c.fault, c.member}))
            << c.name << ": " << manifestFaultWord(reading.refusal.fault) << " "
            << reading.refusal.member;
    }
}

TEST(ReleaseManifest, RefusesMoreThanOneMebibyteUnread) {
    // Pads to exactly MaxManifestBytes with spaces, which JSON allows after the value. The limit
    // itself is accepted, and one more space is refused.
    const std::string padded = Good + std::string(MaxManifestBytes - Good.size(), ' ');
    EXPECT_TRUE(readReleaseManifest(padded).manifest);
    EXPECT_EQ(readReleaseManifest(padded + " ").refusal,
              (ManifestRefusal{ManifestFault::TooLarge, ""}));
}

TEST(ReleaseManifest, RefusesDeepNestingBeforeTheParserGoesDeep) {
    // Far deeper than any stack would take if each level were a call.
    const std::string deep = "{\"a\":" + std::string(MaxManifestBytes - 8, '[');
    // The opening takes 5 bytes and the brackets MaxManifestBytes - 8, so the text is 3 bytes
    // under the size limit and TooLarge cannot be the answer.
    EXPECT_EQ(readReleaseManifest(deep).refusal.fault, ManifestFault::TooDeep);
    // The object and 31 nested arrays make exactly 32 levels, the deepest accepted.
    std::string limit = "{\"a\":" + std::string(MaxManifestDepth - 1, '[') +
                        std::string(MaxManifestDepth - 1, ']') + ",\"product\":\"p\"}";
    // Missing shows that the nesting passed: the reader got as far as looking for its own members.
    // With "product" present, "sequence" is the first one absent.
    EXPECT_EQ(readReleaseManifest(limit).refusal, (ManifestRefusal{ManifestFault::Missing,
                                                                   "sequence"}));
}

TEST(ReleaseManifest, TheWritersCheckHoldsOnlyTheRulesOfEveryMember) {
    // No refusal, although "product" and "files" have the wrong types and "sequence" is absent:
    // those rules belong to readReleaseManifest.
    EXPECT_FALSE(checkManifestText("{\"product\":5,\"files\":[],\"app\":{}}"));
    EXPECT_EQ(checkManifestText("{\"app\":{\"a\":1,\"a\":2}}"),
              (ManifestRefusal{ManifestFault::DuplicateMember, "app.a"}));
    EXPECT_EQ(checkManifestText("[]"), (ManifestRefusal{ManifestFault::NotObject, ""}));
}

}  // namespace
}  // namespace tolvarine
