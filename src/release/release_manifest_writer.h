#pragma once
// The publisher's side of "release.manifest.json": the text for a release, written over the
// application's own manifest so that its members survive.

#include <optional>
#include <string>
#include <string_view>

#include "release/release_manifest.h"

namespace tolvarine {

/// The manifest's text, or why it cannot be written.
struct ManifestWriting {
    /// Set when written: UTF-8 JSON indented by two spaces, LF line ends, a final LF.
    std::optional<std::string> text;
    /// Why not, otherwise: the existing text's refusal (checkManifestText), or the refusal the
    /// written text would meet (readReleaseManifest), naming the member of `manifest` at fault.
    ManifestRefusal refusal;
};

/// `existing` (an application's manifest, or empty for none) with the helper's members set from
/// `manifest`: "product", "sequence", "files" and "trust" ("add" as PEM texts, "retire"; left out
/// when `manifest` has no trust change). Every other member keeps its place and value; a member
/// of the helper's keeps its place and takes the new value. The text reads back as `manifest`.
ManifestWriting releaseManifestText(const ReleaseManifest& manifest, std::string_view existing);

}  // namespace tolvarine
