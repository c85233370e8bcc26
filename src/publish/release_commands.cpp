/*
 * Holds the manifest and verify commands, which meet in the release folder: one describes the
 * content files in a manifest, the other checks a signed manifest and then those files against it.
 * Both use describe to get a file's size and digest, so they measure the folder in the same way.
 * Helpers set a shared refusal and return nothing or false, and the command returns that refusal
 * at once. Neither command changes a content file.
 */
#include "publish/release_commands.h"

#include "base/text.h"
#include "platform/path_text.h"
#include "record/atomic_file.h"
#include "record/record_reader.h"
#include "release/release_manifest_writer.h"
#include "release/release_trust.h"
#include "safety/verification.h"

namespace tolvarine::publish {
namespace {

// Both commands build their path from this constant, so verify looks for the manifest where the
// manifest command puts it.
constexpr std::string_view ManifestName = "release.manifest.json";
constexpr std::string_view SignatureName = "release.manifest.sig";
// A DER P-256 signature takes at most 72 bytes; anything much larger is no signature.
constexpr std::size_t MaxSignatureBytes = 1024;

Path inFolder(const Path& folder, std::string_view name) {
    return joinPath(folder, pathFromAscii(name));
}

// The file's size and digest as the folder holds it now.
std::optional<ManifestFile> describe(System& system, const Path& file, Reply& refusal) {
    // The size comes from this query and the digest from sha256File below, which runs only once
    // the file is known to be present and regular.
    const FileInfo info = system.queryFile(file);
    ManifestFile described{{}, info.size};
    if (info.presence == Presence::Missing || (info.presence == Presence::Present && !info.regular))
        refusal = refused(ExitCode::PathRejected, shownPath(file) + " is missing or no file");
    else if (info.presence == Presence::Failed || !sha256File(system, file, described.sha256))
        refusal = refused(ExitCode::IoFailed, shownPath(file) + " cannot be read");
    else return described;
    return std::nullopt;
}

// The position in ManifestFileNames ties a name to its entry: file i goes to manifest.files[i],
// and filesMatch reads it back by the same index. After a failure the manifest is partly filled,
// and manifestFor drops it.
bool describeFiles(System& system, const Path& folder, ReleaseManifest& manifest, Reply& refusal) {
    for (std::size_t i = 0; i < ManifestFileNames.size(); ++i) {
        std::optional<ManifestFile> file =
            describe(system, inFolder(folder, ManifestFileNames[i]), refusal);
        if (!file) return false;
        manifest.files[i] = std::move(*file);
    }
    return true;
}

// Added keys go in as whole DER keys, retired ones as ids alone. Key files are read first, so a
// bad file is reported before a malformed id.
std::optional<TrustChange> trustChange(System& system, const Words& words, Reply& refusal) {
    TrustChange change;
    const std::optional<std::vector<GivenKey>> added = readPublicKeys(system, words.addKeys, refusal);
    if (!added) return std::nullopt;
    for (const GivenKey& key : *added) change.add.push_back(key.der);
    for (const std::string& id : words.retireKeys) {
        // The id is checked for its form alone; whether such a key exists is not looked up here.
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
    std::uint64_t sequence = 0;
    // The order matters: each optional is tested before it is dereferenced. A missing option, a
    // bad name and an unreadable number all end in this one refusal, before any file is touched.
    if (!words.product || !isProductName(*words.product) || !words.sequence ||
        !parseUnsigned64(*words.sequence, sequence)) {
        refusal = refused(ExitCode::UsageError, "--product takes a name without control "
                                                "characters and --sequence a decimal number");
        return std::nullopt;
    }
    // The bound itself is allowed: 9007199254740991 passes and 9007199254740992 is refused.
    if (sequence > MaxPublishedSequence) {
        refusal = refused(ExitCode::UsageError,
                          "--sequence takes at most " + std::to_string(MaxPublishedSequence) +
                              " (2^53 - 1), the largest number every JSON reader keeps exact");
        return std::nullopt;
    }
    manifest.product = *words.product;
    manifest.sequence = sequence;
    if (!describeFiles(system, words.operands[0], manifest, refusal)) return std::nullopt;
    // Without key options the trust member stays unset, which differs from a TrustChange with
    // empty lists.
    if (words.addKeys.empty() && words.retireKeys.empty()) return manifest;
    // Assigns and tests in one step: an empty optional here means trustChange has set refusal.
    if (!(manifest.trust = trustChange(system, words, refusal))) return std::nullopt;
    return manifest;
}

// The manifest already in the folder; empty when there is none.
std::optional<std::string> existingManifest(System& system, const Path& file, Reply& refusal) {
    // A missing manifest is normal for a new release, so it gives an empty string, while nothing
    // means a refusal. A failed query goes on to readInput, which words the reason.
    const Presence presence = system.queryAttributes(file).presence;
    if (presence == Presence::Missing) return std::string();
    return readInput(system, file, MaxManifestBytes, refusal);
}

// Content mismatches and rejected signatures both pass through publisherReason, so the code and
// the wording for a verdict are chosen in one place.
Reply refusedFor(const ReleaseVerdict& verdict) {
    PublisherReason reason = publisherReason(verdict);
    return refused(reason.code, std::move(reason.line));
}

// Each content file against the manifest, in the manifest's order.
bool filesMatch(System& system, const Path& folder, const ReleaseManifest& manifest,
                Reply& refusal) {
    // Stops at the first file that cannot be described or differs, so one run reports one file.
    for (std::size_t i = 0; i < ManifestFileNames.size(); ++i) {
        const std::string name(ManifestFileNames[i]);
        const std::optional<ManifestFile> file = describe(system, inFolder(folder, name), refusal);
        if (!file) return false;
        // The size decides which member the refusal names: a file of another length is reported as
        // "files.<name>.size", and one of equal length with other bytes as "files.<name>.sha256".
        const bool size = file->size != manifest.files[i].size;
        if (size || file->sha256 != manifest.files[i].sha256) {
            refusal = refusedFor(ManifestRefused{ManifestMismatch::Differs,
                                                 "files." + name + (size ? ".size" : ".sha256")});
            return false;
        }
    }
    return true;
}

}  // namespace

Reply manifestCommand(System& system, const Words& words) {
    // Settles the operand count before manifestFor reads operands[0] without checking.
    if (words.operands.size() != 1 || words.repair)
        return refused(ExitCode::UsageError, "manifest takes one release folder");
    Reply refusal;
    const std::optional<ReleaseManifest> manifest = manifestFor(system, words, refusal);
    if (!manifest) return refusal;
    const Path file = inFolder(words.operands[0], ManifestName);
    // Three outcomes: the old text, an empty string when there is no manifest yet, or nothing when
    // it is there but cannot be read, which stops the command before it would be replaced.
    const std::optional<std::string> existing = existingManifest(system, file, refusal);
    if (!existing) return refusal;
    // The old text goes in with the new members, so the writer can refuse on account of what the
    // folder already holds. Such a refusal comes back without text.
    const ManifestWriting writing = releaseManifestText(*manifest, *existing);
    if (!writing.text) return refused(ExitCode::VerifyFailed, manifestRefusalLine(writing.refusal));
    // This is the command's one write, placed last so that the refusals above leave the folder as
    // it was.
    if (const Result<void> written = writeFileAtomically(system, file, *writing.text); !written)
        return refused(ExitCode::IoFailed, shownPath(file) + " cannot be written: " +
                                               system.errorText(written.error()));
    return {0, "wrote " + shownPath(file) + " for " + manifest->product + " sequence " +
                   std::to_string(manifest->sequence)};
}

Reply verifyCommand(System& system, const Words& words) {
    // At least two operands: the folder and one key. The options that describe a manifest are
    // refused, since verify takes those values from the signed manifest.
    if (words.operands.size() < 2 || words.product || words.sequence || words.repair ||
        !words.addKeys.empty() || !words.retireKeys.empty())
        return refused(ExitCode::UsageError, "verify takes a release folder and public keys");
    const Path& folder = words.operands[0];
    Reply refusal;
    // The operands after the folder are all key files; the check above ensures there is at least
    // one.
    const std::optional<std::vector<GivenKey>> keys =
        readPublicKeys(system, {words.operands.begin() + 1, words.operands.end()}, refusal);
    if (!keys) return refusal;
    const std::optional<std::string> manifestBytes =
        readInput(system, inFolder(folder, ManifestName), MaxManifestBytes, refusal);
    // The signature is read only after the manifest was. If the manifest fails, signature is empty
    // too and refusal still holds the manifest's reason, so the single test below covers both
    // reads.
    const std::optional<std::string> signature =
        manifestBytes ? readInput(system, inFolder(folder, SignatureName), MaxSignatureBytes,
                                  refusal)
                      : std::nullopt;
    if (!signature) return refusal;
    // The helper's own rule, with the given keys as the trust.
    ReleaseTrust trust;
    // Each entry pairs the key with the id readPublicKeys computed from its bytes, so the caller
    // cannot supply an id of its own.
    for (const GivenKey& key : *keys) trust.stored.push_back(TrustedKey{key.id, key.der});
    // The signature is judged before the content files, so that filesMatch compares them with a
    // manifest one of the given keys has signed.
    const ReleaseVerdict verdict = readSignedManifest(system, trust, *manifestBytes, *signature);
    // The pointer refers into verdict, which therefore has to stay alive and unchanged until the
    // reply is built.
    const ReleaseAccepted* release = std::get_if<ReleaseAccepted>(&verdict);
    if (release == nullptr) return refusedFor(verdict);
    // An accepted signature covers the manifest's bytes alone; this step ties the files in the
    // folder to it.
    if (!filesMatch(system, folder, release->manifest, refusal)) return refusal;
    return {0, "verified: " + release->manifest.product + " sequence " +
                   std::to_string(release->manifest.sequence) + ", signed by key " +
                   release->signer};
}

}  // namespace tolvarine::publish
