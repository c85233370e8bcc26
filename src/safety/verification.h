#pragma once
// Verifying content files by type, place, size and SHA-256.

#include <cstdint>
#include <string>

#include "core/installation.h"
#include "core/outcome.h"
#include "record/plan.h"

namespace tolvarine {

/// Streams the file through one 65536-byte buffer (readPieces) and sets `digest` to 64 lowercase
/// hexadecimal characters. Failed, digest untouched, when the file cannot be opened (the
/// system's error) or the SHA-256 provider fails (error 0); a read error ends the file.
IoResult sha256File(System& system, const Path& file, std::string& digest);

/// Why an item's file was turned away, finer than its step: each fault has one step.
enum class ItemFault : std::uint8_t {
    None,
    Unnamed,      ///< the record's path names no file on this system (ItemMissing)
    Missing,      ///< ItemMissing
    Unqueryable,  ///< its attributes cannot be queried (ItemUnreadable)
    NotRegular,   ///< ItemNotRegular
    OutsideRoot,  ///< not under the root (ItemOutsideRoot)
    ThroughLink,  ///< under the root but reached through a link or junction (ItemOutsideRoot)
    Size,         ///< ItemSize
    Unreadable,   ///< it cannot be opened or hashed (ItemUnreadable)
    Digest,       ///< ItemDigest
    HelperFile,   ///< a staged file that is one of the helper's own files (StagedHelperFile)
    Unresolvable, ///< too long for the system to resolve its place (PathUnresolvable)
};

/// What the check of one item, or of a plan's first item at fault, found.
struct ItemVerdict {
    ItemFault fault = ItemFault::None;
    /// The item's record name; empty when nothing is at fault.
    std::string item;
    /// The file checked; empty for Unnamed and when nothing is at fault.
    Path file;
    /// The file's size as queried; meaningful from Size on.
    std::uint64_t size = 0;
    /// The system's error for Unreadable; 0 when it reported none.
    ErrorCode error = 0;

    bool ok() const { return fault == ItemFault::None; }
    /// The step the fault is decided at (Done for None).
    Step step() const;
    /// Done, or VerifyFailed at step() with the item, the error and the file.
    Outcome outcome() const;
};

/// The first item, in plan order, whose staged file (root joined with stagedPath) is not a
/// regular file under the root, reached through no reparse point, of the recorded size and
/// digest. The cheap tests come before any byte is read.
ItemVerdict checkStagedItems(const Installation& installation, const Plan& plan);

/// checkStagedItems as an Outcome.
Outcome verifyStagedItems(const Installation& installation, const Plan& plan);

/// The same for every item's installed file (root joined with name).
Outcome verifyCurrentItems(const Installation& installation, const Plan& plan);

}  // namespace tolvarine
