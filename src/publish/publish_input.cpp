/*
 * Reads the files named on the command line and turns each failure into a Reply that names the
 * path. readInput is the common way in: it queries a file, checks it against a size limit and then
 * reads it. readPublicKeys runs readKey on each path, which goes from PEM text to DER bytes to a
 * key id. Functions that return an optional set the caller's refusal before they return nothing,
 * so callers can pass it on unchanged.
 */
#include "publish/publish_input.h"

#include <algorithm>

#include "client/json_text.h"
#include "platform/der.h"
#include "platform/path_text.h"
#include "record/record_reader.h"
#include "release/pem.h"

namespace tolvarine::publish {
namespace {

// The largest PEM public key file read: a P-256 key takes under 200 bytes.
constexpr std::size_t MaxKeyFileBytes = 16384;

// Each stage needs the result of the one before: file bytes, DER, a valid P-256 point, then the
// id. The first stage to fail sets refusal and ends the work.
std::optional<GivenKey> readKey(System& system, const Path& path, Reply& refusal) {
    // No refusal is set on the failing path here, because readInput has already filled it in.
    const std::optional<std::string> pem = readInput(system, path, MaxKeyFileBytes, refusal);
    if (!pem) return std::nullopt;
    std::optional<std::string> der = publicKeyDer(*pem);
    if (!der) {
        refusal = refused(ExitCode::VerifyFailed,
                          shownPath(path) + " is not one PEM public key (BEGIN PUBLIC KEY)");
        return std::nullopt;
    }
    if (!decodeP256PublicKey(*der)) {
        refusal = refused(ExitCode::VerifyFailed,
                          shownPath(path) + " is not an EC P-256 key (prime256v1, uncompressed)");
        return std::nullopt;
    }
    // The id is computed from the DER bytes, not from the PEM text or the path. A failure here is
    // the system's, not the key's, hence IoFailed and not VerifyFailed.
    std::optional<std::string> id = keyId(system, *der);
    if (!id) {
        refusal = refused(ExitCode::IoFailed, "the system cannot hash " + shownPath(path));
        return std::nullopt;
    }
    return GivenKey{std::move(*der), std::move(*id)};
}

}  // namespace

Reply refused(ExitCode code, std::string line) { return {static_cast<int>(code), std::move(line)}; }

// Separators are settled first and control bytes escaped second. In the other order, a backslash
// added by the escaping could be taken for a Windows separator.
std::string shownPath(const Path& path) { return client::printablePath(displayedPath(path)); }

std::optional<std::string> readInput(System& system, const Path& path, std::size_t limit,
                                     Reply& refusal) {
    // The size is checked before the read, so an oversized file is refused without being loaded.
    // The limit is inclusive: with 16384, a file of 16384 bytes passes and one of 16385 is
    // refused. It goes to readWholeFile as well, because the file may have changed since the
    // query.
    const FileInfo info = system.queryFile(path);
    const std::string shown = shownPath(path);
    // Presence is settled before regular and size are looked at, so a missing file is reported as
    // missing and not as "not a file".
    if (info.presence == Presence::Missing)
        refusal = refused(ExitCode::PathRejected, shown + " is missing");
    else if (info.presence == Presence::Failed)
        refusal = refused(ExitCode::IoFailed, shown + " cannot be queried");
    else if (!info.regular) refusal = refused(ExitCode::PathRejected, shown + " is not a file");
    else if (info.size > limit)
        refusal = refused(ExitCode::VerifyFailed,
                          shown + " holds more than " + std::to_string(limit) + " bytes");
    else if (std::optional<std::string> bytes = readWholeFile(system, path, limit)) return bytes;
    else refusal = refused(ExitCode::IoFailed, shown + " cannot be read");
    return std::nullopt;
}

// An empty list of paths gives an empty vector, not a refusal; a manifest that just retires keys
// relies on this.
std::optional<std::vector<GivenKey>> readPublicKeys(System& system, const std::vector<Path>& paths,
                                                    Reply& refusal) {
    std::vector<GivenKey> keys;
    for (const Path& path : paths) {
        std::optional<GivenKey> key = readKey(system, path, refusal);
        if (!key) return std::nullopt;
        // Comparing ids finds the same key under two file names. The check comes before the push,
        // so a key is not compared with itself.
        if (std::ranges::any_of(keys, [&](const GivenKey& k) { return k.id == key->id; })) {
            refusal = refused(ExitCode::VerifyFailed,
                              shownPath(path) + " holds key " + key->id + " a second time");
            return std::nullopt;
        }
        keys.push_back(std::move(*key));
    }
    return keys;
}

}  // namespace tolvarine::publish
