#include "publish/release_commands.h"

#include <charconv>

#include "platform/path_text.h"
#include "record/atomic_file.h"
#include "record/record_reader.h"
#include "record/release_manifest_writer.h"
#include "safety/verification.h"

namespace tolvarine::publish {
namespace {

constexpr std::string_view ManifestName = "release.manifest.json";
constexpr std::string_view SignatureName = "release.manifest.sig";
// A DER P-256 signature takes at most 72 bytes; anything much larger is no signature.
constexpr std::size_t MaxSignatureBytes = 1024;

Path inFolder(const Path& folder, std::string_view name) {
    return joinPath(folder, pathFromAscii(name));
}

std::optional<std::uint64_t> decimal(const std::optional<std::string>& text) {
    std::uint64_t value = 0;
    if (!text || text->empty() || text->size() > 20 || text->find_first_not_of("0123456789") !=
                                                           std::string::npos)
        return std::nullopt;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// The file's size and digest as the folder holds it now.
std::optional<ManifestFile> describe(System& system, const Path& file, Reply& refusal) {
    const FileInfo info = system.queryFile(file);
    ManifestFile described{{}, info.size};
    if (info.presence == Presence::Missing || (info.presence == Presence::Present && !info.regular))
        refusal = refused(ExitCode::PathRejected, shownPath(file) + " is missing or no file");
    else if (info.presence == Presence::Failed || !sha256File(system, file, described.sha256))
        refusal = refused(ExitCode::IoFailed, shownPath(file) + " cannot be read");
    else return described;
    return std::nullopt;
}

bool describeFiles(System& system, const Path& folder, ReleaseManifest& manifest, Reply& refusal) {
    for (std::size_t i = 0; i < ManifestFileNames.size(); ++i) {
        std::optional<ManifestFile> file =
            describe(system, inFolder(folder, ManifestFileNames[i]), refusal);
        if (!file) return false;
        manifest.files[i] = std::move(*file);
    }
    return true;
}

std::optional<TrustChange> trustChange(System& system, const Words& words, Reply& refusal) {
    TrustChange change;
    const std::optional<std::vector<GivenKey>> added = readPublicKeys(system, words.addKeys, refusal);
    if (!added) return std::nullopt;
    for (const GivenKey& key : *added) change.add.push_back(key.der);
    for (const std::string& id : words.retireKeys) {
        if (isLowerHexDigest(id)) change.retire.push_back(id);
        else {
            refusal = refused(ExitCode::UsageError, "--retire-key takes a key id (64 lowercase hex "
                                                    "digits), not " + id);
            return std::nullopt;
        }
    }
    return change;
}

// The manifest's members from the words and the folder.
std::optional<ReleaseManifest> manifestFor(System& system, const Words& words, Reply& refusal) {
    ReleaseManifest manifest;
    const std::optional<std::uint64_t> sequence = decimal(words.sequence);
    if (!words.product || !isProductName(*words.product) || !sequence) {
        refusal = refused(ExitCode::UsageError, "--product takes a name without control "
                                                "characters and --sequence a decimal number");
        return std::nullopt;
    }
    manifest.product = *words.product;
    manifest.sequence = *sequence;
    if (!describeFiles(system, words.operands[0], manifest, refusal)) return std::nullopt;
    if (words.addKeys.empty() && words.retireKeys.empty()) return manifest;
    if (!(manifest.trust = trustChange(system, words, refusal))) return std::nullopt;
    return manifest;
}

// The manifest already in the folder; empty when there is none.
std::optional<std::string> existingManifest(System& system, const Path& file, Reply& refusal) {
    const Presence presence = system.queryAttributes(file).presence;
    if (presence == Presence::Missing) return std::string();
    return readInput(system, file, MaxManifestBytes, refusal);
}

// Which key verifies the signature; nothing with `refusal` set when none does.
std::optional<std::string> signer(System& system, const std::vector<GivenKey>& keys,
                                  std::string_view signature, std::string_view manifest,
                                  Reply& refusal) {
    for (const GivenKey& key : keys) {
        const Result<SignatureVerdict> check = system.verifySignature(key.der, signature, manifest);
        if (verdictOf(check) == SignatureVerdict::Valid) return key.id;
        if (verdictOf(check) == SignatureVerdict::SignatureMalformed) {
            refusal = refused(ExitCode::VerifyFailed, std::string(SignatureName) +
                                                          ": not a DER ECDSA P-256 signature");
            return std::nullopt;
        }
        if (verdictOf(check) == SignatureVerdict::ProviderFailed) {
            refusal = refused(ExitCode::IoFailed, "the system's cryptography failed (error " +
                                                      std::to_string(check.error().code) + ")");
            return std::nullopt;
        }
    }
    refusal = refused(ExitCode::VerifyFailed,
                      std::string(SignatureName) + ": no key given verifies the manifest");
    return std::nullopt;
}

// Each content file against the manifest, in the manifest's order.
bool filesMatch(System& system, const Path& folder, const ReleaseManifest& manifest,
                Reply& refusal) {
    for (std::size_t i = 0; i < ManifestFileNames.size(); ++i) {
        const std::string name(ManifestFileNames[i]);
        const std::optional<ManifestFile> file = describe(system, inFolder(folder, name), refusal);
        if (!file) return false;
        if (file->size != manifest.files[i].size || file->sha256 != manifest.files[i].sha256) {
            refusal = refused(ExitCode::VerifyFailed,
                              name + ": its " +
                                  (file->size != manifest.files[i].size ? "size" : "digest") +
                                  " differs from files." + name + " in the manifest");
            return false;
        }
    }
    return true;
}

}  // namespace

Reply manifestCommand(System& system, const Words& words) {
    if (words.operands.size() != 1 || words.repair)
        return refused(ExitCode::UsageError, "manifest takes one release folder");
    Reply refusal;
    const std::optional<ReleaseManifest> manifest = manifestFor(system, words, refusal);
    if (!manifest) return refusal;
    const Path file = inFolder(words.operands[0], ManifestName);
    const std::optional<std::string> existing = existingManifest(system, file, refusal);
    if (!existing) return refusal;
    const ManifestWriting writing = releaseManifestText(*manifest, *existing);
    if (!writing.text) return refused(ExitCode::VerifyFailed, manifestRefusalText(writing.refusal));
    if (const Result<void> written = writeFileAtomically(system, file, *writing.text); !written)
        return refused(ExitCode::IoFailed, shownPath(file) + " cannot be written: " +
                                               system.errorText(written.error()));
    return {0, "wrote " + shownPath(file) + " for " + manifest->product + " sequence " +
                   std::to_string(manifest->sequence)};
}

Reply verifyCommand(System& system, const Words& words) {
    if (words.operands.size() < 2 || words.product || words.sequence || words.repair ||
        !words.addKeys.empty() || !words.retireKeys.empty())
        return refused(ExitCode::UsageError, "verify takes a release folder and public keys");
    const Path& folder = words.operands[0];
    Reply refusal;
    const std::optional<std::vector<GivenKey>> keys =
        readPublicKeys(system, {words.operands.begin() + 1, words.operands.end()}, refusal);
    if (!keys) return refusal;
    const std::optional<std::string> manifestBytes =
        readInput(system, inFolder(folder, ManifestName), MaxManifestBytes, refusal);
    const std::optional<std::string> signature =
        manifestBytes ? readInput(system, inFolder(folder, SignatureName), MaxSignatureBytes,
                                  refusal)
                      : std::nullopt;
    if (!signature) return refusal;
    const std::optional<std::string> id = signer(system, *keys, *signature, *manifestBytes, refusal);
    if (!id) return refusal;
    const ManifestReading reading = readReleaseManifest(*manifestBytes);
    if (!reading.manifest) return refused(ExitCode::VerifyFailed, manifestRefusalText(reading.refusal));
    if (!filesMatch(system, folder, *reading.manifest, refusal)) return refusal;
    return {0, "verified: " + reading.manifest->product + " sequence " +
                   std::to_string(reading.manifest->sequence) + ", signed by key " + *id};
}

}  // namespace tolvarine::publish
