#pragma once
// Making P-256 keys and signing with them, for the publisher's tool alone: the helper and the
// client library never link it (it is a library of its own). The forms are those of the openssl
// command line, so that either side may be done with it instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tolvarine {

/// How making a key or a signature ended.
enum class SigningOutcome : std::uint8_t {
    Done,
    /// The private key is not a PEM PKCS#8 P-256 key as `openssl genpkey` writes it (or, given a
    /// passphrase, as `openssl pkcs8 -topk8 -v2 aes-256-cbc` encrypts it).
    KeyRefused,
    /// The key is encrypted PKCS#8 and no passphrase was given.
    KeyEncrypted,
    /// The key is encrypted PKCS#8 and the passphrase does not open it.
    KeyNotDecrypted,
    /// The system's cryptography here neither writes nor reads an encrypted key.
    Unsupported,
    /// The system's cryptography failed; `error` holds its answer (an NTSTATUS on Windows, an
    /// OpenSSL error code on Linux).
    ProviderFailed,
};

/// A new key pair: the PEM PKCS#8 private key (`openssl genpkey -algorithm EC -pkeyopt
/// ec_paramgen_curve:P-256`) and its PEM SubjectPublicKeyInfo (`openssl pkey -pubout`).
struct [[nodiscard]] KeyPair {
    SigningOutcome outcome = SigningOutcome::ProviderFailed;
    ErrorCode error = 0;
    std::string privateKey;
    std::string publicKey;
    /// The public key's DER form, whose SHA-256 is the key's id.
    std::string publicKeyDer;
};

/// A signature: the DER ECDSA-Sig-Value `openssl dgst -sha256 -sign` writes.
struct [[nodiscard]] Signed {
    SigningOutcome outcome = SigningOutcome::ProviderFailed;
    ErrorCode error = 0;
    std::string signature;
};

/// A key's passphrase, where it has one; its bytes are never copied out of the call.
using Passphrase = std::optional<std::string_view>;

/// Whether this system's cryptography writes and reads encrypted PKCS#8 keys (OpenSSL does; the
/// CNG primitives the Windows build uses do not).
bool readsEncryptedKeys();

/// Makes a fresh P-256 key pair from the system's secure generator; with a passphrase the private
/// key is encrypted PKCS#8 (PBES2, PBKDF2 and AES-256-CBC, as `openssl pkcs8 -topk8 -v2
/// aes-256-cbc` writes it), where readsEncryptedKeys().
KeyPair makeP256KeyPair(Passphrase passphrase = std::nullopt);

/// Signs `message` with ECDSA P-256 over its SHA-256 under `privateKeyPem`, a PEM PKCS#8 key,
/// encrypted when a passphrase is given and readsEncryptedKeys(). Nothing ever asks for a
/// passphrase on a terminal.
Signed signP256(std::string_view privateKeyPem, std::string_view message,
                Passphrase passphrase = std::nullopt);

}  // namespace tolvarine
