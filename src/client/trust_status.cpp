#include "client/trust_status.h"

#include <array>
#include <string_view>

#include "client/json_text.h"
#include "release/pem.h"

namespace tolvarine::client {
namespace {

using Kind = TrustStoreReading::Kind;

std::string_view storeWord(Kind kind) {
    constexpr std::array<std::string_view, 4> Words{"none", "unreadable", "corrupt", "readable"};
    return Words[static_cast<std::size_t>(kind)];  // in the enum's order
}

std::string defectText(const TrustStoreDefect& defect) {
    std::string text(trustStoreFaultWord(defect.fault));
    return defect.line ? text + " at line " + std::to_string(defect.line) : text;
}

std::string confirmedText(const std::optional<std::uint64_t>& sequence) {
    return sequence ? std::to_string(*sequence) : "(none)";
}

}  // namespace

TrustStatus readTrustStatus(const Installation& installation) {
    TrustStatus status{readTrustStore(installation), {}};
    if (status.reading.kind != Kind::Read) return status;
    for (const std::string& der : status.reading.store.keys)
        status.keyIds.push_back(keyId(installation.system(), der).value_or("(cannot be hashed)"));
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

std::string trustJson(const TrustStatus& t) {
    const bool read = t.reading.kind == Kind::Read;
    std::vector<std::string> ids;
    for (const std::string& id : t.keyIds) ids.push_back(jsonString(id));
    const std::optional<std::uint64_t>& confirmed = t.reading.store.confirmedSequence;
    return "{\"store\":" + jsonString(storeWord(t.reading.kind)) + ",\"corruptReason\":" +
           (t.reading.kind == Kind::Corrupt ? jsonString(defectText(t.reading.defect)) : "null") +
           ",\"product\":" + (read ? jsonString(t.reading.store.product) : "null") +
           ",\"keyIds\":" + (read ? "[" + joined(ids, ",") + "]" : "null") +
           ",\"confirmedSequence\":" +
           (read && confirmed ? std::to_string(*confirmed) : std::string("null")) + "}";
}

}  // namespace tolvarine::client
