#include "release/release_manifest_writer.h"

#include <nlohmann/json.hpp>

#include "release/pem.h"

namespace tolvarine {
namespace {

using Json = nlohmann::ordered_json;

Json filesObject(const ReleaseManifest& manifest) {
    Json files = Json::object();
    for (std::size_t i = 0; i < ManifestFileNames.size(); ++i)
        files[std::string(ManifestFileNames[i])] = {{"sha256", manifest.files[i].sha256},
                                                    {"size", manifest.files[i].size}};
    return files;
}

Json trustObject(const TrustChange& change) {
    Json add = Json::array();
    for (const std::string& der : change.add) add.push_back(publicKeyPem(der));
    return {{"add", std::move(add)}, {"retire", change.retire}};
}

// The document with the helper's members set. Bytes that are not UTF-8 become U+FFFD rather
// than stop the writer; the read back then finds the text changed.
std::string dumped(Json document, const ReleaseManifest& manifest) {
    document["product"] = manifest.product;
    document["sequence"] = manifest.sequence;
    document["files"] = filesObject(manifest);
    if (manifest.trust) document["trust"] = trustObject(*manifest.trust);
    else document.erase("trust");
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<Json> existingDocument(std::string_view existing, ManifestRefusal& refusal) {
    if (existing.empty()) return Json::object();
    if (const std::optional<ManifestRefusal> refused = checkManifestText(existing)) {
        refusal = *refused;
        return std::nullopt;
    }
    try {
        return Json::parse(existing);
    } catch (const Json::exception&) {
        // The check above has already turned away whatever the parser would throw for.
        refusal = ManifestRefusal{ManifestFault::Malformed, ""};
        return std::nullopt;
    }
}

}  // namespace

ManifestWriting releaseManifestText(const ReleaseManifest& manifest, std::string_view existing) {
    ManifestWriting writing;
    std::optional<Json> document = existingDocument(existing, writing.refusal);
    if (!document) return writing;
    std::string text = dumped(std::move(*document), manifest);
    ManifestReading back = readReleaseManifest(text);
    if (!back.manifest) writing.refusal = back.refusal;
    // The digests, key ids and keys that read back are ASCII: only the product can come back
    // changed, by the replacement of bytes that are not UTF-8.
    else if (*back.manifest != manifest)
        writing.refusal = ManifestRefusal{ManifestFault::NotUtf8, "product"};
    else writing.text = std::move(text);
    return writing;
}

}  // namespace tolvarine
