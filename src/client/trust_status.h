#pragma once
// What the status tool shows of the installation's trust store: whether releases are checked,
// for which product, under which keys, and the floor no signed release may go below.

#include <optional>
#include <string>
#include <vector>

#include "client/json_document.h"
#include "core/installation.h"
#include "release/trust_store.h"

namespace tolvarine::client {

/// The store as read, with its keys' ids (in the store's order) when it is Read.
struct TrustStatus {
    TrustStoreReading reading;
    /// Empty unless `reading` is Read; "(cannot be hashed)" where the System cannot hash, and a
    /// key the system's cryptography does not import followed by " (unusable: ...)".
    std::vector<std::string> keyIds;
};

/// Reads the store (readTrustStore); changes nothing.
TrustStatus readTrustStatus(const Installation& installation);

/// The lines for a person: "signing: releases are not signature-checked" without a store, the
/// defect of a corrupt one, else the product, the key ids and the highest confirmed signed
/// sequence.
std::string trustText(const TrustStatus& trust);

/// The same as one JSON object: "store" ("none", "readable", "corrupt", "unreadable"),
/// "corruptReason", "product", "keyIds" and "confirmedSequence", each null where it does not
/// apply.
JsonValue trustJson(const TrustStatus& trust);

}  // namespace tolvarine::client
