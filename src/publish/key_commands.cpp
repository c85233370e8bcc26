#include "publish/key_commands.h"

#include "platform/path_text.h"
#include "record/atomic_file.h"
#include "release/pem.h"
#include "release/release_manifest.h"
#include "release/release_verdict.h"
#include "signing/private_key_file.h"
#include "signing/signing.h"

namespace tolvarine::publish {
namespace {

// A PEM PKCS#8 P-256 key takes about 250 bytes.
constexpr std::size_t MaxPrivateKeyBytes = 16384;

bool onlyOperands(const Words& w, std::size_t count) {
    // The options are checked too: two operands together with a product or a sequence are still
    // refused, not silently ignored.
    return w.operands.size() == count && !w.product && !w.sequence && !w.repair &&
           w.addKeys.empty() && w.retireKeys.empty();
}

Reply providerFailed(ErrorCode error) {
    return refused(ExitCode::IoFailed,
                   "the system's cryptography failed (error " + std::to_string(error) + ")");
}

Reply writeFailed(System& system, const Path& file, const Result<void>& result) {
    return refused(ExitCode::IoFailed,
                   shownPath(file) + " cannot be written: " + system.errorText(result.error()));
}

// Refuses to replace any key file: a lost private key cannot be made again.
std::optional<Reply> occupied(System& system, const Path& file) {
    const Presence presence = system.queryAttributes(file).presence;
    // Only a definite Missing lets keygen go on; a failed query could hide an existing key, so it
    // refuses as well.
    if (presence == Presence::Missing) return std::nullopt;
    if (presence == Presence::Failed)
        return refused(ExitCode::IoFailed, shownPath(file) + " cannot be queried");
    return refused(ExitCode::PathRejected, shownPath(file) + " exists; keygen replaces no file");
}

}  // namespace

Reply keygenCommand(System& system, const Words& words) {
    if (!onlyOperands(words, 2))
        return refused(ExitCode::UsageError, "keygen takes a private and a public key file");
    const Path& privateFile = words.operands[0];
    const Path& publicFile = words.operands[1];
    if (privateFile == publicFile)
        return refused(ExitCode::UsageError, "keygen takes two different files");
    for (const Path* file : {&privateFile, &publicFile})
        if (std::optional<Reply> refusal = occupied(system, *file)) return *refusal;
    const KeyPair pair = makeP256KeyPair();
    const std::optional<std::string> id = keyId(system, pair.publicKeyDer);
    if (pair.outcome != SigningOutcome::Done || !id) return providerFailed(pair.error);
    if (const Result<void> written = writeOwnerOnlyFile(privateFile, pair.privateKey); !written)
        return writeFailed(system, privateFile, written);
    if (const Result<void> written = writeFileAtomically(system, publicFile, pair.publicKey);
        !written) {
        // Half a pair is of no use: the private key goes too.
        (void)system.deleteFile(privateFile);
        return writeFailed(system, publicFile, written);
    }
    return {0, "key id " + *id};
}

Reply signCommand(System& system, const Words& words) {
    if (!onlyOperands(words, 2))
        return refused(ExitCode::UsageError, "sign takes a release folder and a private key file");
    const Path manifestFile = joinPath(words.operands[0], pathFromAscii("release.manifest.json"));
    Reply refusal;
    const std::optional<std::string> manifest =
        readInput(system, manifestFile, MaxManifestBytes, refusal);
    if (!manifest) return refusal;
    const ManifestReading reading = readReleaseManifest(*manifest);
    if (!reading.manifest)
        return refused(ExitCode::VerifyFailed, manifestRefusalLine(reading.refusal));
    const std::optional<std::string> key =
        readInput(system, words.operands[1], MaxPrivateKeyBytes, refusal);
    if (!key) return refusal;
    const Signed made = signP256(*key, *manifest);
    if (made.outcome == SigningOutcome::KeyRefused)
        return refused(ExitCode::VerifyFailed,
                       shownPath(words.operands[1]) + " is not a PEM PKCS#8 EC P-256 private key");
    if (made.outcome != SigningOutcome::Done) return providerFailed(made.error);
    const Path signatureFile = joinPath(words.operands[0], pathFromAscii("release.manifest.sig"));
    if (const Result<void> written = writeFileAtomically(system, signatureFile, made.signature);
        !written)
        return writeFailed(system, signatureFile, written);
    return {0, "signed " + reading.manifest->product + " sequence " +
                   std::to_string(reading.manifest->sequence)};
}

}  // namespace tolvarine::publish
