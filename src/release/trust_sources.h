#pragma once
// Where the keys that check a release come from: the installation's trust store and the keys
// built into the helper. With neither, releases are not signature-checked.

#include <cstddef>
#include <span>
#include <string_view>

#include "core/installation.h"
#include "core/outcome.h"
#include "release/release_trust.h"
#include "release/trust_store.h"

namespace tolvarine {

/// Keys and product built into the helper (TOLVARINE_TRUSTED_KEYS, TOLVARINE_TRUSTED_PRODUCT).
struct BuiltInTrust {
    std::string_view product;
    /// PEM public keys; none when the build names none.
    std::span<const std::string_view> keys;
};

/// What this build was configured with.
BuiltInTrust builtInTrust();

/// The trust a release is checked against, or why there is none.
struct TrustLoading {
    enum class Kind : std::uint8_t {
        /// No store and no built-in key: releases are installed unchecked.
        Unchecked,
        /// A store is there but corrupt or unreadable, or a built-in key is no P-256 key, or the keys
        /// could not be hashed: every release is refused.
        Refused,
        /// `trust` holds it.
        Loaded,
    };
    Kind kind = Kind::Unchecked;
    ReleaseTrust trust;
    /// Refused: the fault's word ("no-product", "unreadable", "built-in-key", "hash") and its
    /// line in the store (0 for none).
    std::string_view fault;
    std::size_t line = 0;

    /// Refused: VerifyFailed at TrustStore, about the store; else done.
    Outcome outcome(const Installation& installation) const;
};

/// Reads the store (readTrustStore) and joins `builtIn`: the store's product when there is a
/// store, else the built-in one; the store's usable keys, retired ids and confirmed sequence.
/// Changes nothing.
TrustLoading loadReleaseTrust(const Installation& installation,
                              const BuiltInTrust& builtIn = builtInTrust());

}  // namespace tolvarine
