/*
 * Turns one reading of the trust store into what a status command shows, either as lines for a
 * person or as a JSON object. readTrustStatus does the reading and the hashing of keys; trustText
 * and trustJson only format its result, so both forms can be made from one TrustStatus and agree.
 * Product, key ids and confirmed sequence are shown only for a store that was read.
 */
#include "client/trust_status.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "client/json_text.h"
#include "release/pem.h"

namespace tolvarine::client {
namespace {

using Kind = TrustStoreReading::Kind;

// The store's word for each kind. The kinds are the reader's; a switch that names each one keeps
// a word from drifting to another kind, and the compiler refuses a kind left without one.
std::string_view storeWord(Kind kind) {
    switch (kind) {
        case Kind::Missing: return "none";
        case Kind::Unreadable: return "unreadable";
        case Kind::Corrupt: return "corrupt";
        case Kind::Read: return "readable";
    }
    // Each named kind has returned above; this serves a value outside the enumeration, which would
    // otherwise run off the end of the function.
    return {};
}

std::string defectText(const TrustStoreDefect& defect) {
    std::string text(trustStoreFaultWord(defect.fault));
    return defect.line ? text + " at line " + std::to_string(defect.line) : text;
}

std::string confirmedText(const std::optional<std::uint64_t>& sequence) {
    // Tests whether a number is present, not its value, so a confirmed sequence of 0 reads "0" and
    // not "(none)".
    return sequence ? std::to_string(*sequence) : "(none)";
}

}  // namespace

TrustStatus readTrustStatus(const Installation& installation) {
    TrustStatus status{readTrustStore(installation), {}};
    if (status.reading.kind != Kind::Read) return status;
    for (const std::string& der : status.reading.store.keys) {
        // A key that cannot be hashed still gets an entry, which keeps keyIds in step with
        // store.keys, position by position.
        std::string id = keyId(installation.system(), der).value_or("(cannot be hashed)");
        if (status.reading.isUnusable(der)) id += " (unusable: no P-256 key to this system)";
        status.keyIds.push_back(std::move(id));
    }
    return status;
}

std::string trustText(const TrustStatus& t) {
    switch (t.reading.kind) {
        case Kind::Missing: return "signing: releases are not signature-checked (no .tolvarine-trust)\n";
        case Kind::Unreadable: return "signing: .tolvarine-trust cannot be read\n";
        case Kind::Corrupt:
            return "signing: .tolvarine-trust is corrupt, " + defectText(t.reading.defect) + "\n";
        case Kind::Read: break;
    }
    return "signing: product " + printableText(t.reading.store.product) + "\n" +
           "trusted keys: " + joined(t.keyIds, " ") + "\n" +
           "highest confirmed signed sequence: " + confirmedText(t.reading.store.confirmedSequence) +
           "\n";
}

JsonValue trustJson(const TrustStatus& t) {
    const bool read = t.reading.kind == Kind::Read;
    JsonValue ids = JsonValue::array();
    for (const std::string& id : t.keyIds) ids.push_back(jsonText(id));
    const std::optional<std::uint64_t>& confirmed = t.reading.store.confirmedSequence;
    JsonValue json = JsonValue::object();
    json["store"] = storeWord(t.reading.kind);
    json["corruptReason"] =
        t.reading.kind == Kind::Corrupt ? jsonText(defectText(t.reading.defect)) : nullptr;
    json["product"] = read ? jsonText(t.reading.store.product) : nullptr;
    // Null rather than an empty array, so a store that was not read cannot be taken for one
    // without keys.
    json["keyIds"] = read ? std::move(ids) : nullptr;
    json["confirmedSequence"] = read && confirmed ? JsonValue(*confirmed) : nullptr;
    return json;
}

}  // namespace tolvarine::client
