#include "support/signed_release.h"

#include <map>

#include "release/release_manifest_writer.h"
#include "safety/verification.h"

namespace tolvarine::testing {

const KeyPair& testKeyPair(std::size_t which) {
    // A std::map keeps references to its elements valid through later insertions, so a test can
    // hold pair 0 while pair 1 is made.
    static std::map<std::size_t, KeyPair> made;
    auto found = made.find(which);
    if (found == made.end()) found = made.emplace(which, makeP256KeyPair()).first;
    EXPECT_EQ(found->second.outcome, SigningOutcome::Done);
    return found->second;
}

std::string manifestFor(const ReleaseFixture& fixture, std::optional<TrustChange> trust,
                        std::string_view product) {
    ReleaseManifest manifest;
    manifest.product = product;
    manifest.sequence = fixture.plan().nextSequence;
    for (std::size_t i = 0; i < manifest.files.size(); ++i)
        manifest.files[i] = {fixture.plan().items[i].sha256, fixture.plan().items[i].size};
    manifest.trust = std::move(trust);
    const ManifestWriting writing = releaseManifestText(manifest, "");
    EXPECT_TRUE(writing.text) << manifestFaultWord(writing.refusal.fault);
    return writing.text.value_or("");
}

std::string signedBy(std::string_view privateKey, std::string_view manifest) {
    const Signed made = signP256(privateKey, manifest);
    EXPECT_EQ(made.outcome, SigningOutcome::Done) << made.error;
    return made.signature;
}

void stageSigned(ReleaseFixture& fixture, std::string_view manifest, std::string_view signature) {
    const std::string_view texts[] = {manifest, signature};
    // Item 3 takes texts[0], the manifest, and item 4 takes texts[1], the signature. The digest is
    // read back from the staged file, so the write has to come first.
    for (std::size_t i = 3; i < 5; ++i) {
        PlanItem& item = fixture.plan().items[i];
        writeBytes(fixture.stagedPath(i), texts[i - 3]);
        item.size = texts[i - 3].size();
        EXPECT_TRUE(sha256File(realSystem(), fixture.stagedPath(i), item.sha256));
    }
    fixture.writePlan();
}

void stageSignedBy(ReleaseFixture& fixture, const KeyPair& key, std::optional<TrustChange> trust) {
    const std::string manifest = manifestFor(fixture, std::move(trust));
    stageSigned(fixture, manifest, signedBy(key.privateKey, manifest));
}

void installSignedManifest(const ReleaseFixture& fixture, std::uint64_t sequence,
                           const KeyPair& key) {
    std::string manifest = manifestFor(fixture);
    const std::string from = "\"sequence\": " + std::to_string(fixture.plan().nextSequence);
    manifest.replace(manifest.find(from), from.size(), "\"sequence\": " + std::to_string(sequence));
    writeBytes(fixture.installedPath(3), manifest);
    writeBytes(fixture.installedPath(4), signedBy(key.privateKey, manifest));
}

void writeStore(const ReleaseFixture& fixture, const std::vector<std::string>& ders,
                std::optional<std::uint64_t> confirmed, std::string_view product) {
    writeBytes(fixture.installation().trustPath(),
               trustStoreText(TrustStore{std::string(product), ders, confirmed}));
}

std::optional<TrustStore> storeNow(const ReleaseFixture& fixture) {
    TrustStore store;
    // parseTrustStore yields a true value when it refuses the text.
    if (!exists(fixture.installation().trustPath()) ||
        parseTrustStore(readBytes(fixture.installation().trustPath()), store))
        return std::nullopt;
    return store;
}

}  // namespace tolvarine::testing
