#include "safety/verification.h"

#include <array>
#include <memory>
#include <vector>

#include "base/hex.h"
#include "platform/file_pieces.h"
#include "platform/system.h"
#include "safety/concurrent_items.h"
#include "safety/confinement.h"

namespace tolvarine {
namespace {

// The step of each fault, in the enum's order.
constexpr std::array<Step, 12> FaultSteps{
    Step::Done,           Step::ItemMissing,     Step::ItemMissing, Step::ItemUnreadable,
    Step::ItemNotRegular, Step::ItemOutsideRoot, Step::ItemOutsideRoot, Step::ItemSize,
    Step::ItemUnreadable, Step::ItemDigest,      Step::StagedHelperFile, Step::PathUnresolvable};
static_assert(FaultSteps.size() == static_cast<std::size_t>(ItemFault::Unresolvable) + 1);

ItemFault placeFault(const Installation& installation, const Path& file) {
    switch (rootPlacement(installation, file)) {
        case Placement::Inside: break;
        case Placement::Outside: return ItemFault::OutsideRoot;
        case Placement::Unresolvable: return ItemFault::Unresolvable;
    }
    return hasNoReparsePoints(installation, file) ? ItemFault::None : ItemFault::ThroughLink;
}

// One item on its way through a check: its verdict so far, and once its place and size passed,
// its open file and the hash that will read it.
struct ItemWork {
    ItemVerdict verdict;
    FileHandle file{};
    bool open = false;
    std::unique_ptr<Sha256> hash;
    FileIdentity identity;
    /// The bytes hashed, for the two small files whose content a later step reads.
    std::string bytes;
    bool keepsBytes = false;
};

// Every file a check opened is closed on every way out, an exception's included.
struct OpenItems {
    System& system;
    std::vector<ItemWork>& works;
    ~OpenItems() {
        for (ItemWork& w : works)
            if (w.open) system.closeFile(w.file);
    }
};

// The checks that read no byte, then the open and the hash object: everything an item's task
// shares is settled here, on the caller's thread, before any thread starts (the provider and the
// resolved root are filled lazily). A file of the wrong size is never opened.
bool prepareItem(const Installation& installation, const PlanItem& item,
                 const std::string& locator, ItemWork& work) {
    ItemVerdict& verdict = work.verdict;
    verdict.item = item.name;
    if (!installation.itemPath(locator, verdict.file)) {
        verdict.fault = ItemFault::Unnamed;
        return false;
    }
    System& system = installation.system();
    const FileInfo info = system.queryFile(verdict.file);
    verdict.size = info.size;
    if (info.presence == Presence::Failed) verdict.fault = ItemFault::Unqueryable;
    else if (info.presence != Presence::Present) verdict.fault = ItemFault::Missing;
    else if (!info.regular) verdict.fault = ItemFault::NotRegular;
    else verdict.fault = placeFault(installation, verdict.file);
    if (verdict.ok() && verdict.size != item.size) verdict.fault = ItemFault::Size;
    if (!verdict.ok()) return false;
    const IoResult opened = system.openForReading(verdict.file, work.file);
    work.open = opened.ok();
    if (work.open) work.identity = system.openIdentity(work.file);
    if (work.open) work.hash = system.createSha256();
    if (work.open && work.hash != nullptr) return true;
    verdict.fault = ItemFault::Unreadable;
    verdict.error = opened.error();
    return false;
}

// One item's task: its digest against the plan's. A cancelled task stops reading; its answer
// no longer counts.
bool hashItem(System& system, const PlanItem& item, ItemWork& work, const Cancellation& cancel) {
    (void)system.adviseSequential(work.file);
    std::string digest;
    const IoResult hashed = hashOpenFile(system, work.file, *work.hash, digest, cancel,
                                         work.keepsBytes ? &work.bytes : nullptr);
    if (!hashed) work.verdict.fault = ItemFault::Unreadable;
    else if (digest != item.sha256) work.verdict.fault = ItemFault::Digest;
    return work.verdict.ok();
}

// Hashes the first `ready` items, on as many threads as reading them at once allows; the first
// that failed in plan order, or `ready`.
std::size_t hashItems(const Installation& installation, const Plan& plan,
                      std::vector<ItemWork>& works, std::size_t ready) {
    System& system = installation.system();
    std::vector<ItemTask> tasks;
    std::vector<FileHandle> files;
    for (std::size_t i = 0; i < ready; ++i) {
        files.push_back(works[i].file);
        tasks.push_back({plan.items[i].size, [&, i](const Cancellation& cancel) {
                             return hashItem(system, plan.items[i], works[i], cancel);
                         }});
    }
    const std::size_t threads =
        ready > 1 ? itemThreads(readConditions(system, installation.root(), files), ready) : 1;
    return runItems(tasks, threads);
}

// Hands on what hashing saw of each item, and the bytes of the manifest and its signature.
void keepSeen(std::vector<ItemWork>& works, VerifiedFiles& seen) {
    for (ItemWork& w : works) {
        seen.identities.push_back(w.identity);
        if (w.verdict.item == ExpectedItemNames[3]) seen.manifest = std::move(w.bytes);
        if (w.verdict.item == ExpectedItemNames[4]) seen.signature = std::move(w.bytes);
    }
}

// `field` is the record field that names the file an item is checked at. The answer is the one
// a single thread gives going through the plan: the cheap checks stop at the first item they
// refuse, and a digest failure of an item before it reports first.
ItemVerdict checkItems(const Installation& installation, const Plan& plan,
                       std::string PlanItem::*field, VerifiedFiles* seen) {
    std::vector<ItemWork> works(plan.items.size());
    const OpenItems closer{installation.system(), works};
    for (std::size_t i = 0; seen != nullptr && i < works.size(); ++i)
        works[i].keepsBytes = plan.items[i].name == ExpectedItemNames[3] ||
                              plan.items[i].name == ExpectedItemNames[4];
    std::size_t ready = 0;
    while (ready < works.size() &&
           prepareItem(installation, plan.items[ready], plan.items[ready].*field, works[ready]))
        ++ready;
    const std::size_t failed = hashItems(installation, plan, works, ready);
    if (seen != nullptr) keepSeen(works, *seen);
    if (failed < ready) return works[failed].verdict;
    return ready < works.size() ? works[ready].verdict : ItemVerdict{};
}

}  // namespace

IoResult hashOpenFile(System& system, FileHandle file, Sha256& hash, std::string& digest,
                      const std::function<bool()>& cancelled, std::string* kept) {
    bool hashed = true;
    readPiecesFrom(
        system, file,
        [&](std::string_view piece) {
            hashed = hash.update(reinterpret_cast<const unsigned char*>(piece.data()),
                                 piece.size());
            if (kept != nullptr && kept->size() < KeptBytesLimit)
                kept->append(piece.substr(0, KeptBytesLimit - kept->size()));
            return hashed && !cancelled();
        },
        HashBlockSize);
    unsigned char bytes[32] = {};
    if (!hashed || !hash.finish(bytes)) return IoResult::failed(0);
    digest = hexText(bytes, sizeof bytes);
    return {};
}

IoResult sha256File(System& system, const Path& file, std::string& digest) {
    FileHandle handle{};
    if (const IoResult opened = system.openForReading(file, handle); !opened) return opened;
    const ScopedFile scoped(system, handle);
    const std::unique_ptr<Sha256> hash = system.createSha256();
    if (hash == nullptr) return IoResult::failed(0);
    return hashOpenFile(system, handle, *hash, digest, [] { return false; });
}

bool unchangedSince(const FileIdentity& hashed, const FileIdentity& now, bool renamedSince) {
    return hashed.known && now.known && hashed.device == now.device &&
           hashed.index == now.index && hashed.size == now.size &&
           hashed.modified == now.modified && (renamedSince || hashed.changed == now.changed);
}

Step ItemVerdict::step() const { return FaultSteps[static_cast<std::size_t>(fault)]; }

Outcome ItemVerdict::outcome() const {
    if (ok()) return Outcome::done();
    Outcome failed = Outcome::failed(ExitCode::VerifyFailed, step(), IoResult::failed(error), item);
    return file.empty() ? failed : std::move(failed).about(file);
}

ItemVerdict checkStagedItems(const Installation& installation, const Plan& plan,
                             VerifiedFiles* seen) {
    return checkItems(installation, plan, &PlanItem::stagedPath, seen);
}

Outcome verifyStagedItems(const Installation& installation, const Plan& plan) {
    return checkStagedItems(installation, plan).outcome();
}

Outcome verifyCurrentItems(const Installation& installation, const Plan& plan) {
    return checkItems(installation, plan, &PlanItem::name, nullptr).outcome();
}

}  // namespace tolvarine
