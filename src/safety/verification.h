#pragma once
// Verifying content files by type, place, size and SHA-256.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/word_list.h"
#include "core/file_pieces.h"
#include "core/installation.h"
#include "core/outcome.h"
#include "record/plan.h"

namespace tolvarine {

/// The block that hashing reads a file in: large, so that the system's read-ahead stays ahead and
/// few calls cross the seam; one buffer per file being hashed.
inline constexpr std::size_t HashBlockSize = std::size_t{1} << 20;

/// Streams an open file from its current position through one HashBlockSize buffer (two when
/// read ahead) into `hash` and sets `digest` to 64 lowercase hexadecimal characters. A read error
/// ends the file; failed (unreported), digest untouched, when the provider fails or `cancelled`
/// answers true. `kept`, when given, receives the first KeptBytesLimit bytes hashed.
Result<void> hashOpenFile(System& system, FileHandle file, Sha256& hash, std::string& digest,
                          const std::function<bool()>& cancelled, std::string* kept = nullptr,
                          ReadAhead ahead = ReadAhead::No);

/// Opens the file and hashes it with hashOpenFile. Failed, digest untouched, when the file
/// cannot be opened (the system's error) or the SHA-256 provider fails (unreported).
Result<void> sha256File(System& system, const Path& file, std::string& digest);

/// Why an item's file was turned away, finer than its step: for each fault, the reason word and
/// the rest of the sentence that the client's refusal gives, and the one step it is decided at.
#define TOLVARINE_ITEM_FAULTS(X)                                                                   \
    X(None, "", "", Done)                                                                          \
    /* the record's path names no file on this system */                                           \
    X(Unnamed, "unsafe-path", "cannot be named on this system", ItemMissing)                       \
    X(Missing, "missing", "does not exist", ItemMissing)                                           \
    X(Unqueryable, "unreadable", "cannot be queried", ItemUnreadable) /* its attributes */         \
    X(NotRegular, "not-regular-file", "is not a regular file", ItemNotRegular)                     \
    X(OutsideRoot, "outside-root", "is not under the root", ItemOutsideRoot)                       \
    /* under the root, but reached through a link or junction */                                   \
    X(ThroughLink, "through-link", "is reached through a link or junction", ItemOutsideRoot)       \
    X(Size, "size", "has ", ItemSize) /* the sentence goes on with both sizes */                   \
    X(Unreadable, "unreadable", "cannot be read", ItemUnreadable) /* not opened or hashed */       \
    X(Digest, "digest", "does not have the plan's SHA-256", ItemDigest)                            \
    /* a staged file that is one of the helper's own files */                                      \
    X(HelperFile, "helper-file", "is one of the helper's own files", StagedHelperFile)             \
    /* too long for the system to resolve its place */                                             \
    X(Unresolvable, "path-unresolvable", "is too long for the system to resolve",                  \
      PathUnresolvable)

/// Why an item's file was turned away (None: it was not).
enum class ItemFault : std::uint8_t { TOLVARINE_ITEM_FAULTS(TOLVARINE_ENUM_VALUE) };

/// What the check of one item, or of a plan's first item at fault, found.
struct ItemVerdict {
    ItemFault fault = ItemFault::None;
    /// The item's record name; empty when nothing is at fault.
    std::string item;
    /// The file checked; empty for Unnamed and when nothing is at fault.
    Path file;
    /// The file's size as queried; meaningful from Size on.
    std::uint64_t size = 0;
    /// The error for Unreadable, when an operation failed.
    std::optional<SystemError> error;

    bool ok() const { return fault == ItemFault::None; }
    /// The step the fault is decided at (Done for None).
    Step step() const;
    /// Done, or VerifyFailed at step() with the item, the error and the file.
    Outcome outcome() const;
};

/// The most bytes kept of the manifest or the signature: beyond it their check refuses them anyway.
inline constexpr std::size_t KeptBytesLimit = (std::size_t{1} << 20) + 4096;

/// The open files that hashed a plan's staged items (openForHolding), by plan index, kept until
/// each is moved through its handle; each is closed through its System when released, and every
/// one still held when this goes.
class HeldFiles {
public:
    HeldFiles() = default;
    ~HeldFiles() { releaseAll(); }
    HeldFiles(const HeldFiles&) = delete;
    HeldFiles& operator=(const HeldFiles&) = delete;

    /// Takes over `file`, opened through `system`, as plan item `item`'s.
    void keep(System& system, std::size_t item, FileHandle file);
    /// Whether item `item`'s file is held; `file` is then its handle.
    bool holds(std::size_t item, FileHandle& file) const;
    /// Closes item `item`'s file, if held.
    void release(std::size_t item);
    /// Closes every file held.
    void releaseAll();

private:
    System* system_ = nullptr;
    std::vector<FileHandle> files_;
    std::vector<bool> open_;
};

/// What a verification saw of the files it passed, for the steps after it: each item's identity
/// as its file was opened to be hashed (plan order; unknown for an item not reached), and the
/// bytes hashed of "release.manifest.json" and "release.manifest.sig", at most KeptBytesLimit
/// each (a file longer than that is kept cut there).
struct VerifiedFiles {
    std::vector<FileIdentity> identities;
    std::string manifest;
    std::string signature;
    /// The staged files hashed, still open so that no one changes them before their moves.
    HeldFiles held;
    /// The items, in plan order, whose staged file another process still held for writing when
    /// verification started (the exiting application): not verified yet (checkDeferredItems).
    std::vector<std::size_t> deferred;
};

/// Whether the file that `now` describes is still the one hashed as `hashed`: both known, the same
/// device, index, size and modification time, and unless it was renamed since (a rename may move
/// the change time), the same change time.
bool unchangedSince(const FileIdentity& hashed, const FileIdentity& now, bool renamedSince);

/// Who checks staged files: apply, whose moves follow, or the application itself before it writes
/// a plan. Only apply holds the files, defers one that is still being written and hashes several
/// at once; inside the application the files are read one at a time and nothing is kept open.
enum class Checker : std::uint8_t { Apply, Application };

/// The first item, in plan order, whose staged file (root joined with stagedPath) is not a
/// regular file under the root, reached through no reparse point, of the recorded size and
/// digest. The cheap tests come before any byte is read; then the files that passed them are
/// hashed, on several threads where reading them at once makes no disk seek (itemThreads), the
/// largest first. The answer is the one a single thread gives in plan order.
/// `seen`, when given, receives what the files were like when hashed, and holds them: each is
/// opened with openForHolding, and one that another process holds for writing (isHeldForWriting)
/// is deferred instead of refused, its checks left to checkDeferredItems. For
/// Checker::Application `seen` receives the identities and bytes only, every file one at a time.
ItemVerdict checkStagedItems(const Installation& installation, const Plan& plan,
                             VerifiedFiles* seen = nullptr, Checker checker = Checker::Apply);

/// Whether a deferred item may come before `verdict` in plan order, so that the answer a single
/// pass would give is known only once the deferred items are checked too.
bool deferredItemsPrecede(const Plan& plan, const VerifiedFiles& seen,
                          const ItemVerdict& verdict);

/// Checks, as checkStagedItems does and holding them the same way, the deferred items of `seen`
/// that precede `verdict` (the answer without them), and fills in what they were like. The first
/// of them at fault in plan order, else `verdict`. A file still held for writing is Unreadable.
ItemVerdict checkDeferredItems(const Installation& installation, const Plan& plan,
                               VerifiedFiles& seen, const ItemVerdict& verdict);

/// checkStagedItems as an Outcome.
Outcome verifyStagedItems(const Installation& installation, const Plan& plan);

/// The same for every item's installed file (root joined with name).
Outcome verifyCurrentItems(const Installation& installation, const Plan& plan);

}  // namespace tolvarine
