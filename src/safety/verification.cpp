#include "safety/verification.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "core/file_pieces.h"
#include "platform/system.h"
#include "safety/concurrent_items.h"
#include "safety/confinement.h"

namespace tolvarine {
namespace {

// The step each fault is decided at, indexed by the fault.
#define TOLVARINE_FAULT_STEP(name, word, why, step) Step::step,
constexpr std::array FaultSteps{TOLVARINE_ITEM_FAULTS(TOLVARINE_FAULT_STEP)};
#undef TOLVARINE_FAULT_STEP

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
    /// Another process held it for writing: it is checked later, after the wait.
    bool deferred = false;
    std::unique_ptr<Sha256> hash;
    FileIdentity identity;
    /// The bytes hashed, for the two small files whose content a later step reads.
    std::string bytes;
    bool keepsBytes = false;
    /// A second thread reads the file's next block while this one hashes.
    ReadAhead ahead = ReadAhead::No;
};

// Every file a check opened and did not hand on is closed on every way out, an exception's
// included.
struct OpenItems {
    System& system;
    std::vector<ItemWork>& works;
    ~OpenItems() {
        for (ItemWork& w : works)
            if (w.open) system.closeFile(w.file);
    }
};

// How a check opens its files: held until their moves, and whether a file that another process
// holds for writing is left for later rather than refused.
struct Opening {
    bool hold = false;
    bool mayDefer = false;
};

// The checks that read no byte, then the open and the hash object: everything an item's task
// shares is settled here, on the caller's thread, before any thread starts (the provider and the
// resolved root are filled lazily). A file of the wrong size is never opened.
bool prepareItem(const Installation& installation, const PlanItem& item,
                 const std::string& locator, ItemWork& work, Opening opening) {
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
    const Result<FileHandle> opened = opening.hold ? system.openForHolding(verdict.file)
                                                   : system.openForReading(verdict.file);
    work.deferred = !opened && opening.mayDefer && isHeldForWriting(opened.error());
    if (work.deferred) return true;
    work.open = opened.ok();
    if (work.open) work.file = *opened;
    if (work.open) work.identity = system.openIdentity(work.file);
    if (work.open) work.hash = system.createSha256();
    if (work.open && work.hash != nullptr) return true;
    verdict.fault = ItemFault::Unreadable;
    verdict.error =
        work.open ? SystemError::unreported(Unreported::ProviderSilent) : opened.error();
    return false;
}

// One item's task: its digest against the plan's. A cancelled task stops reading; its answer
// no longer counts.
bool hashItem(System& system, const PlanItem& item, ItemWork& work, const Cancellation& cancel) {
    (void)system.adviseSequential(work.file);
    std::string digest;
    const Result<void> hashed = hashOpenFile(system, work.file, *work.hash, digest, cancel,
                                             work.keepsBytes ? &work.bytes : nullptr, work.ahead);
    if (!hashed) work.verdict.fault = ItemFault::Unreadable;
    else if (digest != item.sha256) work.verdict.fault = ItemFault::Digest;
    return work.verdict.ok();
}

// Hashes the items `ready` names (plan order), on as many threads as reading them at once
// allows; the position in `ready` of the first that failed, or its size.
std::size_t hashItems(const Installation& installation, const Plan& plan,
                      std::vector<ItemWork>& works, const std::vector<std::size_t>& ready,
                      Checker checker) {
    System& system = installation.system();
    std::vector<ItemTask> tasks;
    std::vector<FileHandle> files;
    for (const std::size_t i : ready) {
        files.push_back(works[i].file);
        tasks.push_back({plan.items[i].size, [&, i](const Cancellation& cancel) {
                             return hashItem(system, plan.items[i], works[i], cancel);
                         }});
    }
    // Inside the application its own threads come first: one file at a time there, on its thread.
    if (checker != Checker::Apply) return runItems(tasks, 1);
    const ReadConditions conditions = ready.size() > 1
                                          ? readConditions(system, installation.root(), files)
                                          : ReadConditions{.cores = system.usableCores()};
    const std::size_t threads = itemThreads(conditions, ready.size());
    for (const std::size_t t : readersAhead(tasks, threads, conditions.cores))
        works[ready[t]].ahead = ReadAhead::OnASecondThread;
    return runItems(tasks, threads);
}

// Hands on what hashing saw of the items `hashed` names, their open files, and the bytes of the
// manifest and its signature.
void keepSeen(System& system, std::vector<ItemWork>& works, const std::vector<std::size_t>& hashed,
              VerifiedFiles& seen) {
    seen.identities.resize(works.size());
    for (const std::size_t i : hashed) {
        ItemWork& w = works[i];
        seen.identities[i] = w.identity;
        if (w.verdict.item == ExpectedItemNames[3]) seen.manifest = std::move(w.bytes);
        if (w.verdict.item == ExpectedItemNames[4]) seen.signature = std::move(w.bytes);
        seen.held.keep(system, i, w.file);
        w.open = false;
    }
}

// A check of some items of a plan: their works, each closed unless handed on.
struct ItemCheck {
    const Installation& installation;
    const Plan& plan;
    std::vector<ItemWork> works;
    OpenItems closer{installation.system(), works};
    /// The items that passed the cheap checks and were opened, in plan order.
    std::vector<std::size_t> ready;

    const Checker checker;

    ItemCheck(const Installation& inst, const Plan& p, VerifiedFiles* seen, Checker who)
        : installation(inst), plan(p), works(p.items.size()), checker(who) {
        for (std::size_t i = 0; seen != nullptr && i < works.size(); ++i)
            works[i].keepsBytes = plan.items[i].name == ExpectedItemNames[3] ||
                                  plan.items[i].name == ExpectedItemNames[4];
    }

    // Hashes the ready items: the first of them at fault, else `refused` (the item the cheap
    // checks stopped at, which comes after them), else nothing.
    ItemVerdict settle(VerifiedFiles* seen, const ItemWork* refused) {
        const std::size_t failed = hashItems(installation, plan, works, ready, checker);
        if (seen != nullptr) keepSeen(installation.system(), works, ready, *seen);
        if (failed < ready.size()) return works[ready[failed]].verdict;
        return refused != nullptr ? refused->verdict : ItemVerdict{};
    }
};

// `field` is the record field that names the file an item is checked at. The answer is the one
// a single thread gives going through the plan: the cheap checks stop at the first item they
// refuse, and a digest failure of an item before it reports first.
ItemVerdict checkItems(const Installation& installation, const Plan& plan,
                       std::string PlanItem::*field, VerifiedFiles* seen, Checker checker) {
    ItemCheck check(installation, plan, seen, checker);
    const bool holds = seen != nullptr && checker == Checker::Apply;
    const Opening opening{holds, holds};
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        ItemWork& work = check.works[i];
        if (!prepareItem(installation, plan.items[i], plan.items[i].*field, work, opening))
            return check.settle(seen, &work);
        if (work.deferred) seen->deferred.push_back(i);
        else check.ready.push_back(i);
    }
    return check.settle(seen, nullptr);
}

// The plan index `verdict` is decided at; past the last item when it passed, or when it is
// decided only after every item's hash (a helper file).
std::size_t verdictIndex(const Plan& plan, const ItemVerdict& verdict) {
    if (verdict.ok() || verdict.fault == ItemFault::HelperFile) return plan.items.size();
    for (std::size_t i = 0; i < plan.items.size(); ++i)
        if (plan.items[i].name == verdict.item) return i;
    return plan.items.size();
}

}  // namespace

Result<void> hashOpenFile(System& system, FileHandle file, Sha256& hash, std::string& digest,
                          const std::function<bool()>& cancelled, std::string* kept,
                          ReadAhead ahead) {
    bool hashed = true;
    // A read error ends the file as its end does: the digest of the bytes read decides.
    (void)readPiecesFrom(
        system, file,
        [&](std::string_view piece) {
            hashed = hash.update(reinterpret_cast<const unsigned char*>(piece.data()),
                                 piece.size());
            if (kept != nullptr && kept->size() < KeptBytesLimit)
                kept->append(piece.substr(0, KeptBytesLimit - kept->size()));
            return hashed && !cancelled();
        },
        HashBlockSize, ahead);
    unsigned char bytes[32] = {};
    if (!hashed || !hash.finish(bytes)) return SystemError::unreported(Unreported::ProviderSilent);
    digest = hexText(bytes, sizeof bytes);
    return {};
}

Result<void> sha256File(System& system, const Path& file, std::string& digest) {
    const Result<FileHandle> opened = system.openForReading(file);
    if (!opened) return opened.error();
    const ScopedFile scoped(system, *opened);
    const std::unique_ptr<Sha256> hash = system.createSha256();
    if (hash == nullptr) return SystemError::unreported(Unreported::ProviderSilent);
    return hashOpenFile(system, *opened, *hash, digest, [] { return false; });
}

void HeldFiles::keep(System& system, std::size_t item, FileHandle file) {
    system_ = &system;
    if (item >= files_.size()) {
        files_.resize(item + 1);
        open_.resize(item + 1);
    }
    release(item);
    files_[item] = file;
    open_[item] = true;
}

bool HeldFiles::holds(std::size_t item, FileHandle& file) const {
    if (item >= open_.size() || !open_[item]) return false;
    file = files_[item];
    return true;
}

void HeldFiles::release(std::size_t item) {
    if (item >= open_.size() || !open_[item]) return;
    open_[item] = false;
    system_->closeFile(files_[item]);
}

void HeldFiles::releaseAll() {
    for (std::size_t i = 0; i < open_.size(); ++i) release(i);
}

bool deferredItemsPrecede(const Plan& plan, const VerifiedFiles& seen,
                          const ItemVerdict& verdict) {
    return !seen.deferred.empty() && seen.deferred.front() < verdictIndex(plan, verdict);
}

ItemVerdict checkDeferredItems(const Installation& installation, const Plan& plan,
                               VerifiedFiles& seen, const ItemVerdict& verdict) {
    ItemCheck check(installation, plan, &seen, Checker::Apply);
    const std::size_t end = verdictIndex(plan, verdict);
    const std::vector<std::size_t> deferred = std::exchange(seen.deferred, {});
    const ItemWork* refused = nullptr;
    for (const std::size_t i : deferred) {
        if (i >= end) break;
        ItemWork& work = check.works[i];
        if (!prepareItem(installation, plan.items[i], plan.items[i].stagedPath, work,
                         Opening{true, false})) {
            refused = &work;
            break;
        }
        check.ready.push_back(i);
    }
    const ItemVerdict found = check.settle(&seen, refused);
    return found.ok() ? verdict : found;
}

bool unchangedSince(const FileIdentity& hashed, const FileIdentity& now, bool renamedSince) {
    return hashed.known && now.known && hashed.device == now.device &&
           hashed.index == now.index && hashed.size == now.size &&
           hashed.modified == now.modified && (renamedSince || hashed.changed == now.changed);
}

Step ItemVerdict::step() const { return FaultSteps[static_cast<std::size_t>(fault)]; }

Outcome ItemVerdict::outcome() const {
    if (ok()) return Outcome::done();
    Outcome failed = error ? Outcome::failed(ExitCode::VerifyFailed, step(), *error, item)
                           : Outcome::at(ExitCode::VerifyFailed, step(), item);
    return file.empty() ? failed : std::move(failed).about(file);
}

ItemVerdict checkStagedItems(const Installation& installation, const Plan& plan,
                             VerifiedFiles* seen, Checker checker) {
    return checkItems(installation, plan, &PlanItem::stagedPath, seen, checker);
}

Outcome verifyStagedItems(const Installation& installation, const Plan& plan) {
    return checkStagedItems(installation, plan).outcome();
}

Outcome verifyCurrentItems(const Installation& installation, const Plan& plan) {
    return checkItems(installation, plan, &PlanItem::name, nullptr, Checker::Apply).outcome();
}

}  // namespace tolvarine
