#include "safety/verification.h"

#include <array>
#include <memory>

#include "base/hex.h"
#include "platform/file_pieces.h"
#include "platform/system.h"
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

// The content of a file already found to be in place: its size, then its digest.
void checkContent(System& system, const PlanItem& item, ItemVerdict& verdict) {
    // Everything cheap comes first: a file of the wrong size is never read.
    if (verdict.size != item.size) {
        verdict.fault = ItemFault::Size;
        return;
    }
    std::string digest;
    const IoResult hashed = sha256File(system, verdict.file, digest);
    verdict.error = hashed.error();
    if (!hashed) verdict.fault = ItemFault::Unreadable;
    else if (digest != item.sha256) verdict.fault = ItemFault::Digest;
}

ItemVerdict checkItem(const Installation& installation, const PlanItem& item,
                      const std::string& locator) {
    ItemVerdict verdict;
    verdict.item = item.name;
    if (!installation.itemPath(locator, verdict.file)) {
        verdict.fault = ItemFault::Unnamed;
        return verdict;
    }
    const FileInfo info = installation.system().queryFile(verdict.file);
    verdict.size = info.size;
    if (info.presence == Presence::Failed) verdict.fault = ItemFault::Unqueryable;
    else if (info.presence != Presence::Present) verdict.fault = ItemFault::Missing;
    else if (!info.regular) verdict.fault = ItemFault::NotRegular;
    else verdict.fault = placeFault(installation, verdict.file);
    if (verdict.ok()) checkContent(installation.system(), item, verdict);
    return verdict;
}

// `field` is the record field that names the file an item is checked at.
ItemVerdict checkItems(const Installation& installation, const Plan& plan,
                       std::string PlanItem::*field) {
    for (const PlanItem& item : plan.items)
        if (ItemVerdict verdict = checkItem(installation, item, item.*field); !verdict.ok())
            return verdict;
    return {};
}

}  // namespace

IoResult sha256File(System& system, const Path& file, std::string& digest) {
    FileHandle handle{};
    if (const IoResult opened = system.openForReading(file, handle); !opened) return opened;
    const ScopedFile scoped(system, handle);
    const std::unique_ptr<Sha256> hash = system.createSha256();
    if (hash == nullptr) return IoResult::failed(0);
    bool hashed = true;
    readPiecesFrom(system, handle, [&](std::string_view piece) {
        hashed = hash->update(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        return hashed;
    });
    unsigned char bytes[32] = {};
    if (!hashed || !hash->finish(bytes)) return IoResult::failed(0);
    digest = hexText(bytes, sizeof bytes);
    return {};
}

Step ItemVerdict::step() const { return FaultSteps[static_cast<std::size_t>(fault)]; }

Outcome ItemVerdict::outcome() const {
    if (ok()) return Outcome::done();
    Outcome failed = Outcome::failed(ExitCode::VerifyFailed, step(), IoResult::failed(error), item);
    return file.empty() ? failed : std::move(failed).about(file);
}

ItemVerdict checkStagedItems(const Installation& installation, const Plan& plan) {
    return checkItems(installation, plan, &PlanItem::stagedPath);
}

Outcome verifyStagedItems(const Installation& installation, const Plan& plan) {
    return checkStagedItems(installation, plan).outcome();
}

Outcome verifyCurrentItems(const Installation& installation, const Plan& plan) {
    return checkItems(installation, plan, &PlanItem::name).outcome();
}

}  // namespace tolvarine
