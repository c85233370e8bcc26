#include "safety/verification.h"

#include <memory>
#include <vector>

#include "platform/system.h"
#include "safety/confinement.h"

namespace tolvarine {
namespace {

constexpr std::size_t ReadBufferSize = 65536;

std::string hexText(const unsigned char (&bytes)[32]) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const unsigned char byte : bytes) text += {digits[byte >> 4], digits[byte & 0x0F]};
    return text;
}

// Feeds the whole stream to the hash. A read error ends the stream like its end does: the
// caller's digest comparison is what turns such a file away.
bool hashStream(System& system, FileHandle file, Sha256& hash) {
    std::vector<unsigned char> buffer(ReadBufferSize);
    for (;;) {
        std::size_t got = 0;
        const bool readOk = system.readFile(file, buffer.data(), buffer.size(), got);
        if (got > buffer.size()) got = buffer.size();
        if (got > 0 && !hash.update(buffer.data(), got)) return false;
        if (!readOk || got == 0) return true;
    }
}

// The check an item failed; Done when it passed them all.
Step checkItem(const Installation& installation, const PlanItem& item,
               const std::string& locator) {
    Path file;
    if (!installation.itemPath(locator, file)) return Step::ItemMissing;
    const FileInfo info = installation.system().queryFile(file);
    if (info.presence == Presence::Failed) return Step::ItemUnreadable;
    if (info.presence != Presence::Present) return Step::ItemMissing;
    if (!info.regular) return Step::ItemNotRegular;
    if (!isUnderRoot(installation, file) || !hasNoReparsePoints(installation, file))
        return Step::ItemOutsideRoot;
    // Everything cheap comes first: a file of the wrong size is never read.
    if (info.size != item.size) return Step::ItemSize;
    std::string digest;
    if (!sha256File(installation.system(), file, digest)) return Step::ItemUnreadable;
    return digest == item.sha256 ? Step::Done : Step::ItemDigest;
}

// `field` is the record field that names the file an item is checked at.
Outcome verifyItems(const Installation& installation, const Plan& plan,
                    std::string PlanItem::*field) {
    for (const PlanItem& item : plan.items) {
        if (const Step failed = checkItem(installation, item, item.*field); failed != Step::Done)
            return Outcome::at(ExitCode::VerifyFailed, failed, item.name);
    }
    return Outcome::done();
}

}  // namespace

bool sha256File(System& system, const Path& file, std::string& digest) {
    FileHandle handle = 0;
    if (!system.openForReading(file, handle)) return false;
    const ScopedFile scoped(system, handle);
    const std::unique_ptr<Sha256> hash = system.createSha256();
    if (hash == nullptr || !hashStream(system, handle, *hash)) return false;
    unsigned char bytes[32] = {};
    if (!hash->finish(bytes)) return false;
    digest = hexText(bytes);
    return true;
}

Outcome verifyStagedItems(const Installation& installation, const Plan& plan) {
    return verifyItems(installation, plan, &PlanItem::stagedPath);
}

Outcome verifyCurrentItems(const Installation& installation, const Plan& plan) {
    return verifyItems(installation, plan, &PlanItem::name);
}

}  // namespace tolvarine
