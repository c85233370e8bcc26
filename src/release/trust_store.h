#pragma once
// ".tolvarine-trust": the keys an installation's releases must be signed with. The line
// "product=<name>", then one or more PEM public keys as `openssl pkey -pubout` writes them, then
// the helper's own lines ("retired=<id>" for each key id retired, then "confirmedSequence=<N>").
// An installer may write it with any tool; the helper replaces it whole.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/word_list.h"
#include "core/installation.h"
#include "platform/result.h"
#include "record/atomic_file.h"

namespace tolvarine {

/// The largest store read; a larger one is corrupt unread.
inline constexpr std::size_t MaxTrustStoreBytes = std::size_t{1} << 20;

/// A trust store's content.
struct TrustStore {
    /// isProductName holds for it.
    std::string product;
    /// The DER bytes of each key, in the store's order, no two alike.
    std::vector<std::string> keys;
    /// The highest signed sequence this installation has confirmed; none before the first.
    std::optional<std::uint64_t> confirmedSequence;
    /// The ids (keyId) of the keys this installation retired, no two alike: never trusted again.
    std::vector<std::string> retired{};
    bool operator==(const TrustStore&) const = default;
};

/// What makes a store corrupt, and each fault's word.
#define TOLVARINE_TRUST_STORE_FAULTS(X)                                                           \
    X(TooLarge, "too-large")         /* more than MaxTrustStoreBytes */                           \
    X(NoProduct, "no-product")       /* the first line is no "product=" line with a product */    \
    X(NoKey, "no-key")               /* no key before the helper's lines or the end */            \
    X(BadKeyBlock, "bad-key-block")  /* refused by publicKeyDer, cut short, or another label */   \
    X(UnknownLine, "unknown-line")   /* none of the above, or a key after the helper's lines */   \
    X(DuplicateKey, "duplicate-key") /* the same key twice */                                     \
    X(BadValue, "bad-value")         /* a helper line whose value is no number, or one twice */

enum class TrustStoreFault : std::uint8_t { TOLVARINE_TRUST_STORE_FAULTS(TOLVARINE_ENUM_VALUE) };

/// The fault's word: "too-large", "no-product", "no-key", "bad-key-block", ...
std::string_view trustStoreFaultWord(TrustStoreFault fault);

/// A fault and the line it is on, counted from 1; 0 where it is about the whole file.
struct TrustStoreDefect {
    TrustStoreFault fault = TrustStoreFault::NoProduct;
    std::size_t line = 0;
    bool operator==(const TrustStoreDefect&) const = default;
};

/// Reads a store's bytes into `store`; nothing when they are a store, else the first defect in
/// line order. Lines end in LF or CRLF, the last line end may be missing, and empty lines outside
/// a key block are passed over.
std::optional<TrustStoreDefect> parseTrustStore(std::string_view bytes, TrustStore& store);

/// The store's bytes: the product line, each key's publicKeyPem, a "retired=<id>" line for each
/// retired id, then "confirmedSequence=<N>" when there is one; LF line ends. parseTrustStore reads them back to `store`, and so the writer
/// makes the same bytes again from what it reads, whenever `store` has a product name and at
/// least one key, no two alike, none empty.
std::string trustStoreText(const TrustStore& store);

/// What the installation's store held when it was read; reading changes nothing.
struct TrustStoreReading {
    enum class Kind : std::uint8_t {
        /// Nothing at the store's path.
        Missing,
        /// The store is there but cannot be queried or read (a directory, denied access).
        Unreadable,
        /// `defect` says what is wrong.
        Corrupt,
        /// `store` holds it.
        Read,
    };
    Kind kind = Kind::Missing;
    TrustStore store;
    TrustStoreDefect defect;
    /// Read: the keys of `store` the system's cryptography does not import as P-256 public keys
    /// (isUsablePublicKey), in the store's order. They are no keys: nothing is checked under
    /// them. A key the provider failed to answer for is not among them.
    std::vector<std::string> unusableKeys;

    /// Whether `der` is among unusableKeys.
    bool isUnusable(std::string_view der) const;
};

/// Reads the installation's store (trustPath), asking the system's cryptography about each key.
TrustStoreReading readTrustStore(const Installation& installation);

/// Replaces the file at `path` atomically with trustStoreText(store), checked first to read back
/// as `store`: one that would not is not written, and failed is then WriteStep::Record, with no
/// error value. Otherwise failed names the step of the write that did not land.
Result<void> writeTrustStoreFile(System& system, const Path& path, const TrustStore& store,
                             WriteStep& failed);

/// writeTrustStoreFile at the installation's store (trustPath).
Result<void> writeTrustStore(const Installation& installation, const TrustStore& store,
                         WriteStep& failed);

/// A key as a trust decision compares keys: its id (keyId) and its DER bytes.
struct TrustedKey {
    std::string id;
    std::string der;
    bool operator==(const TrustedKey&) const = default;
};

/// The keys `ders` with their ids, through the System's SHA-256; nothing when it cannot hash.
std::optional<std::vector<TrustedKey>> trustedKeys(System& system,
                                                    std::span<const std::string> ders);

/// The store's keys once a confirmed release's trust change takes effect: `stored` without the
/// keys `retired` names, then each key of `added` not already there and not retired (a key both
/// added and retired is retired). Keys built into the helper stay trusted whatever a release
/// says, so a retirement of one takes it out of the store alone. A store left without a key of
/// its own holds the built-in keys. Nothing when no trusted key would remain: no built-in key,
/// and every stored and added key retired.
/// `retired` with each id of `more` it does not hold yet, in order: the ids a store remembers.
std::vector<std::string> joinedRetired(std::span<const std::string> retired,
                                       std::span<const std::string> more);

std::optional<std::vector<TrustedKey>> changedTrust(std::span<const TrustedKey> stored,
                                                    std::span<const TrustedKey> builtIn,
                                                    std::span<const TrustedKey> added,
                                                    std::span<const std::string> retired);

}  // namespace tolvarine
