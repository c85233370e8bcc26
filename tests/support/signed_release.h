#pragma once
// Signed releases for tests: keys made once per test program, a manifest for a fixture's staged
// release, signed and staged with the plan to match, and trust stores.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release/release_manifest.h"
#include "release/trust_store.h"
#include "signing/signing.h"
#include "support/release_fixture.h"

namespace tolvarine::testing {

/// The product the signed fixtures name.
inline constexpr std::string_view TestProduct = "tolvarine-demo";

/// Key pair `which` (0, 1, 2, ...), made on first use and kept for the test program.
const KeyPair& testKeyPair(std::size_t which);

/// The manifest of the fixture's staged release: TestProduct unless told, the plan's
/// nextSequence, the staged content files' digests and sizes, and `trust` when given.
std::string manifestFor(const ReleaseFixture& fixture, std::optional<TrustChange> trust = {},
                        std::string_view product = TestProduct);

/// Signs `manifest` with `privateKey` (signP256; the test fails if it cannot).
std::string signedBy(std::string_view privateKey, std::string_view manifest);

/// Stages `manifest` and `signature` as the release's two signed files, the plan and the plan
/// file updated to match.
void stageSigned(ReleaseFixture& fixture, std::string_view manifest, std::string_view signature);

/// manifestFor, signed by `key`, staged.
void stageSignedBy(ReleaseFixture& fixture, const KeyPair& key,
                   std::optional<TrustChange> trust = {});

/// Puts an installed release's "release.manifest.json" naming `sequence` (and the plan's files)
/// and its "release.manifest.sig" by `key` in the installed places.
void installSignedManifest(const ReleaseFixture& fixture, std::uint64_t sequence,
                           const KeyPair& key);

/// Writes the installation's trust store: `product`, the DER keys, the confirmed sequence.
void writeStore(const ReleaseFixture& fixture, const std::vector<std::string>& ders,
                std::optional<std::uint64_t> confirmed = {}, std::string_view product = TestProduct);

/// The store the installation holds now; nothing when it is missing or does not read.
std::optional<TrustStore> storeNow(const ReleaseFixture& fixture);

}  // namespace tolvarine::testing
