#pragma once
// Verifying content files by type, place, size and SHA-256.

#include <string>
#include <string_view>

#include "core/outcome.h"
#include "platform/native.h"
#include "record/plan.h"

namespace tolvarine {

/// Streams the file through one 65536-byte buffer. True with `digest` set to 64 lowercase
/// hexadecimal characters; false (digest untouched when the file cannot be opened) otherwise.
bool sha256File(const Path& file, std::string& digest);

/// The root joined with record text, converted as the platform converts record text. False when
/// the text cannot be converted.
bool itemPath(const Path& root, std::string_view recordText, Path& out);

/// Done when every item's staged file (root joined with stagedPath) is a regular file under the
/// root, reached through no reparse point, of the recorded size and digest. Stops at the first
/// failing item: VerifyFailed with the item and the check it failed (ItemMissing,
/// ItemNotRegular, ItemOutsideRoot, ItemSize, ItemUnreadable, ItemDigest). The cheap tests come
/// before any byte is read.
Outcome verifyStagedItems(const Path& root, const Plan& plan);

/// The same for every item's installed file (root joined with name).
Outcome verifyCurrentItems(const Path& root, const Plan& plan);

}  // namespace tolvarine
