#pragma once
// Making P-256 keys and signing with them, for the publisher's tool alone: the helper and the
// client library never link it (it is a library of its own). The forms are those of the openssl
// command line, so that either side may be done with it instead.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tolvarine {

/// How making a key or a signature ended.
enum class SigningOutcome : std::uint8_t {
    Done,
    /// The private key is not a PEM PKCS#8 P-256 key as `openssl genpkey` writes it.
    KeyRefused,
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

/// Makes a fresh P-256 key pair from the system's secure generator.
KeyPair makeP256KeyPair();

/// Signs `message` with ECDSA P-256 over its SHA-256 under `privateKeyPem`, a PEM PKCS#8 key.
Signed signP256(std::string_view privateKeyPem, std::string_view message);

}  // namespace tolvarine
