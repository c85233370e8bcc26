#pragma once
// "release.manifest.json": the publisher's statement of a release, the text a signature covers.
// The helper reads only its own members: "product", "sequence", "files" (a digest and size per
// content file) and an optional "trust" change; everything else belongs to the application and
// is skipped, though it is still held to the rules that make the text unambiguous (well-formed
// UTF-8 JSON, no member name twice in one object, no deep nesting).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/word_list.h"
#include "record/plan.h"

namespace tolvarine {

/// The largest manifest read; a larger one is refused unread.
inline constexpr std::size_t MaxManifestBytes = std::size_t{1} << 20;
/// The deepest nesting of objects and arrays accepted; the top-level object is depth 1.
inline constexpr std::size_t MaxManifestDepth = 32;
/// The content files a manifest describes, in the order of ReleaseManifest::files.
inline constexpr std::array<std::string_view, 3> ManifestFileNames{
    ExpectedItemNames[0], ExpectedItemNames[1], ExpectedItemNames[2]};

/// One content file as the publisher made it.
struct ManifestFile {
    /// 64 lowercase hex digits.
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const ManifestFile&) const = default;
};

/// A release's change to the keys trusted once it is confirmed.
struct TrustChange {
    /// The DER bytes of each key "add" names, in its order.
    std::vector<std::string> add;
    /// The key ids "retire" names (64 lowercase hex digits each), in its order.
    std::vector<std::string> retire;
    bool operator==(const TrustChange&) const = default;
};

/// The highest sequence the publisher's tool writes: 2^53 - 1, the largest integer every JSON
/// reader keeps exact. The helper reads any sequence that fits in 64 bits.
inline constexpr std::uint64_t MaxPublishedSequence = (std::uint64_t{1} << 53) - 1;

/// The members the helper reads.
struct ReleaseManifest {
    /// Not empty, no control character.
    std::string product;
    std::uint64_t sequence = 0;
    /// At the positions of ManifestFileNames.
    std::array<ManifestFile, ManifestFileNames.size()> files;
    /// Present exactly when the manifest has a "trust" object.
    std::optional<TrustChange> trust;
    bool operator==(const ReleaseManifest&) const = default;
};

/// True for a product name as manifests and trust stores hold it: not empty, no control character
/// (below 0x20, or 0x7F), so that it stays on one line of any record.
bool isProductName(std::string_view text);

/// Why a manifest was refused, and each fault's word for a trace line or a refusal.
#define TOLVARINE_MANIFEST_FAULTS(X)                                                              \
    X(TooLarge, "too-large")               /* more than MaxManifestBytes */                       \
    X(ByteOrderMark, "byte-order-mark")    /* begins with the UTF-8 byte order mark */            \
    X(NotUtf8, "not-utf8")                 /* not UTF-8 (overlong forms, surrogates included) */  \
    X(Malformed, "malformed")              /* not JSON: syntax error, bad escape, trailing text */\
    X(NotObject, "not-object")             /* the top-level value is not an object */             \
    X(DuplicateMember, "duplicate-member") /* one object names a member twice */                  \
    X(TooDeep, "too-deep")                 /* nested deeper than MaxManifestDepth */              \
    X(OutOfRange, "out-of-range")          /* an unsigned member above 2^64 - 1 */                \
    X(Negative, "negative")                /* an unsigned member with a minus sign (-0 too) */    \
    X(Fraction, "fraction")                /* an unsigned member with a fraction part */          \
    X(Exponent, "exponent")                /* an unsigned member in exponent form */              \
    X(Missing, "missing")                  /* a member the helper needs is absent */              \
    X(Extra, "extra")                      /* another file, another trust verb */                 \
    X(WrongType, "wrong-type")             /* a member of another JSON type */                    \
    X(BadValue, "bad-value")               /* not what the member holds: digest, key, product */

enum class ManifestFault : std::uint8_t { TOLVARINE_MANIFEST_FAULTS(TOLVARINE_ENUM_VALUE) };

/// The fault's word for a trace line or a refusal: "too-large", "byte-order-mark", ...
std::string_view manifestFaultWord(ManifestFault fault);

/// A refusal and the member it is about, as a path of member names joined by '.' with array
/// positions in brackets: "files.media.pak.size", "trust.add[1]". Empty for the whole text.
struct ManifestRefusal {
    ManifestFault fault = ManifestFault::Malformed;
    std::string member;
    bool operator==(const ManifestRefusal&) const = default;
};

/// A manifest read, or why not.
struct ManifestReading {
    /// Set when the manifest was read; `refusal` says nothing then.
    std::optional<ReleaseManifest> manifest;
    ManifestRefusal refusal;
};

/// Reads a manifest's exact bytes. Refused, at the first fault in text order: more than
/// MaxManifestBytes, a byte order mark, bytes that are not UTF-8, text that is not one JSON
/// object, a member name twice in any object, nesting deeper than MaxManifestDepth, and among the
/// helper's members a wrong type or value, a missing member, an extra member of "files" or
/// "trust". "sequence" and each "size" are unsigned integers in plain decimal. Members of the
/// top level and of each file entry that the helper does not read are skipped.
ManifestReading readReleaseManifest(std::string_view bytes);

/// Checks `bytes` for the rules every member is held to (all of the above but the helper's own
/// members' presence, types and values); nothing when they hold. What the writer accepts as an
/// existing manifest.
std::optional<ManifestRefusal> checkManifestText(std::string_view bytes);

}  // namespace tolvarine
