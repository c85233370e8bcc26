#include "publish/key_commands.h"

#include <cstdlib>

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
    return w.operands.size() == count && !w.product && !w.sequence && !w.repair &&
           w.addKeys.empty() && w.retireKeys.empty();
}

// The passphrase from "--passphrase-env NAME", never copied; nothing when the option is absent,
// a refusal when the variable is unset or empty. Its value appears in no reply.
std::optional<Passphrase> passphraseOf(const Words& words, Reply& refusal) {
    if (!words.passphraseEnv) return Passphrase();
    const char* value = std::getenv(words.passphraseEnv->c_str());
    if (value != nullptr && *value != '\0') return Passphrase(value);
    refusal = refused(ExitCode::UsageError, "the environment variable " + *words.passphraseEnv +
                                                " named by --passphrase-env is unset or empty");
    return std::nullopt;
}

std::string toPlainPkcs8(const std::string& key) {
    return "openssl pkcs8 -topk8 -nocrypt -in " + key + " -out " + key + ".p8";
}

// Why `keyFile` was not read, and the openssl command that makes it readable or signs instead.
Reply keyRefused(SigningOutcome outcome, const Path& keyFile, const Path& release,
                 const Words& words) {
    const std::string key = shownPath(keyFile);
    const std::string manifest = shownPath(joinPath(release, pathFromAscii("release.manifest")));
    const std::string opensslSign =
        "openssl dgst -sha256 -sign " + key + " -out " + manifest + ".sig " + manifest + ".json";
    if (outcome == SigningOutcome::KeyNotDecrypted)
        return refused(ExitCode::VerifyFailed, key + " does not decrypt with the passphrase in " +
                                                   *words.passphraseEnv);
    if (outcome == SigningOutcome::Unsupported)
        return refused(ExitCode::UsageError,
                       "the system's cryptography here reads no encrypted key; sign with: " +
                           opensslSign);
    if (outcome == SigningOutcome::KeyEncrypted && readsEncryptedKeys())
        return refused(ExitCode::VerifyFailed,
                       key + " is encrypted: give --passphrase-env NAME, or decrypt it with: " +
                           toPlainPkcs8(key));
    if (outcome == SigningOutcome::KeyEncrypted)
        return refused(ExitCode::VerifyFailed,
                       key + " is encrypted, which the system's cryptography here cannot read: "
                             "sign with: " + opensslSign + ", or decrypt it with: " +
                           toPlainPkcs8(key));
    return refused(ExitCode::VerifyFailed,
                   key + " is not a PEM PKCS#8 EC P-256 private key; a P-256 key in another form "
                         "converts with: " + toPlainPkcs8(key));
}

// Takes back what a failed keygen wrote: half a pair is of no use. The public file is there
// only when its write failed at the rename (or the flush after it).
void removePair(System& system, const Path& privateFile, const Path& publicFile, WriteStep step) {
    if (step == WriteStep::Rename) {
        (void)system.deleteFile(temporaryPathFor(publicFile));
        (void)system.deleteFile(publicFile);
    }
    (void)system.deleteFile(privateFile);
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
    if (presence == Presence::Missing) return std::nullopt;
    if (presence == Presence::Failed)
        return refused(ExitCode::IoFailed, shownPath(file) + " cannot be queried");
    return refused(ExitCode::PathRejected, shownPath(file) + " exists; keygen replaces no file");
}

// The openssl commands that make the encrypted pair where this system's cryptography cannot.
Reply noEncryptedKeygen(const std::string& variable, const Path& privateFile,
                        const Path& publicFile) {
    const std::string key = shownPath(privateFile);
    return refused(ExitCode::UsageError,
                   "the system's cryptography here writes no encrypted key; make one with: "
                   "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 | openssl "
                   "pkcs8 -topk8 -v2 aes-256-cbc -passout env:" + variable + " -out " + key +
                       " && openssl pkey -passin env:" + variable + " -in " + key +
                       " -pubout -out " + shownPath(publicFile));
}

// Writes both files, or on failure neither.
std::optional<Reply> writePair(System& system, const KeyPair& pair, const Path& privateFile,
                               const Path& publicFile) {
    if (const Result<void> written = writeOwnerOnlyFile(privateFile, pair.privateKey); !written)
        return writeFailed(system, privateFile, written);
    WriteStep step{};
    const Result<void> written = writeFileAtomically(system, publicFile, pair.publicKey, step);
    if (written) return std::nullopt;
    removePair(system, privateFile, publicFile, step);
    return writeFailed(system, publicFile, written);
}

}  // namespace

Reply keygenCommand(System& system, const Words& words) {
    if (!onlyOperands(words, 2))
        return refused(ExitCode::UsageError, "keygen takes a private and a public key file");
    const Path& privateFile = words.operands[0];
    const Path& publicFile = words.operands[1];
    if (privateFile == publicFile)
        return refused(ExitCode::UsageError, "keygen takes two different files");
    Reply refusal;
    const std::optional<Passphrase> passphrase = passphraseOf(words, refusal);
    if (!passphrase) return refusal;
    for (const Path* file : {&privateFile, &publicFile})
        if (std::optional<Reply> occupiedBy = occupied(system, *file)) return *occupiedBy;
    const KeyPair pair = makeP256KeyPair(*passphrase);
    if (pair.outcome == SigningOutcome::Unsupported)
        return noEncryptedKeygen(*words.passphraseEnv, privateFile, publicFile);
    const std::optional<std::string> id = keyId(system, pair.publicKeyDer);
    if (pair.outcome != SigningOutcome::Done || !id) return providerFailed(pair.error);
    if (std::optional<Reply> failed = writePair(system, pair, privateFile, publicFile))
        return *failed;
    return {0, "key id " + *id};
}

Reply signCommand(System& system, const Words& words) {
    if (!onlyOperands(words, 2))
        return refused(ExitCode::UsageError, "sign takes a release folder and a private key file");
    const Path manifestFile = joinPath(words.operands[0], pathFromAscii("release.manifest.json"));
    Reply refusal;
    const std::optional<Passphrase> passphrase = passphraseOf(words, refusal);
    if (!passphrase) return refusal;
    const std::optional<std::string> manifest =
        readInput(system, manifestFile, MaxManifestBytes, refusal);
    if (!manifest) return refusal;
    const ManifestReading reading = readReleaseManifest(*manifest);
    if (!reading.manifest)
        return refused(ExitCode::VerifyFailed, manifestRefusalLine(reading.refusal));
    const std::optional<std::string> key =
        readInput(system, words.operands[1], MaxPrivateKeyBytes, refusal);
    if (!key) return refusal;
    const Signed made = signP256(*key, *manifest, *passphrase);
    if (made.outcome == SigningOutcome::ProviderFailed) return providerFailed(made.error);
    if (made.outcome != SigningOutcome::Done)
        return keyRefused(made.outcome, words.operands[1], words.operands[0], words);
    const Path signatureFile = joinPath(words.operands[0], pathFromAscii("release.manifest.sig"));
    if (const Result<void> written = writeFileAtomically(system, signatureFile, made.signature);
        !written)
        return writeFailed(system, signatureFile, written);
    return {0, "signed " + reading.manifest->product + " sequence " +
                   std::to_string(reading.manifest->sequence)};
}

}  // namespace tolvarine::publish
