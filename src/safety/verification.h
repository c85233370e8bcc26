#pragma once
// Verifying content files by type, place, size and SHA-256.

#include <string>

#include "core/installation.h"
#include "core/outcome.h"
#include "record/plan.h"

namespace tolvarine {

/// Streams the file through one 65536-byte buffer. True with `digest` set to 64 lowercase
/// hexadecimal characters; false (digest untouched when the file cannot be opened) otherwise.
bool sha256File(System& system, const Path& file, std::string& digest);

/// Done when every item's staged file (root joined with stagedPath) is a regular file under the
/// root, reached through no reparse point, of the recorded size and digest. Stops at the first
/// failing item: VerifyFailed with the item and the check it failed (ItemMissing,
/// ItemNotRegular, ItemOutsideRoot, ItemSize, ItemUnreadable, ItemDigest). The cheap tests come
/// before any byte is read.
Outcome verifyStagedItems(const Installation& installation, const Plan& plan);

/// The same for every item's installed file (root joined with name).
Outcome verifyCurrentItems(const Installation& installation, const Plan& plan);

}  // namespace tolvarine
