#include "client/refusal.h"

#include "platform/path_text.h"
#include "platform/system.h"
#include "record/record_reader.h"
#include "safety/confinement.h"
#include "transaction/helper_files.h"

namespace tolvarine::client {
namespace {

Refusal refusal(std::string_view subject, std::string_view reason, const std::string& why) {
    return {std::string(subject), std::string(reason), std::string(subject) + ": " + why};
}

std::string itemField(std::size_t i, std::string_view field) {
    return "items[" + std::to_string(i) + "]." + std::string(field);
}

// Bytes that end a record line or split an item line: the reader refuses them in any field.
bool holdsRecordSeparator(std::string_view text) {
    return text.find_first_of(std::string_view("\n\r|\0", 4)) != std::string_view::npos;
}

std::optional<Refusal> itemFieldRefusal(std::size_t i, const PlanItem& item) {
    if (item.name != ExpectedItemNames[i])
        return refusal(itemField(i, "name"), "wrong-name",
                       "must be " + std::string(ExpectedItemNames[i]) + " at this position");
    if (holdsRecordSeparator(item.stagedPath) || !isSafeRelativePath(item.stagedPath) ||
        !keepsItsNameOnWindows(item.stagedPath))
        return refusal(itemField(i, "staged_path"), "unsafe-path",
                       "must be a '/'-separated path under the root, without \"..\", '\\', ':', "
                       "\"//\", '|', a line break or a name Windows rewrites");
    if (!isLowerHexDigest(item.sha256))
        return refusal(itemField(i, "sha256"), "bad-digest",
                       "must be 64 lower-case hexadecimal digits");
    if (item.size == 0) return refusal(itemField(i, "size"), "zero", "must be at least 1 byte");
    return std::nullopt;
}

}  // namespace

std::optional<Refusal> pathRefusal(const Installation& installation, const Path& path,
                                   std::string_view subject, std::string_view shownPath) {
    const auto refused = [&](std::string_view reason, std::string_view why) {
        return refusal(subject, reason, std::string(shownPath) + " " + std::string(why));
    };
    if (!isAbsolutePath(path)) return refused("not-absolute", "is not absolute");
    const FileInfo info = installation.system().queryFile(path);
    if (info.presence == Presence::Missing) return refused("missing", "does not exist");
    if (info.presence != Presence::Present) return refused("unreadable", "cannot be queried");
    if (!isUnderRoot(installation, path)) return refused("outside-root", "is not under the root");
    if (!hasNoReparsePoints(installation, path))
        return refused("through-link", "is reached through a link or junction");
    if (!info.regular) return refused("not-regular-file", "is not a regular file");
    return std::nullopt;
}

std::optional<Refusal> storeRefusal(const Installation& installation, const Path& planPath,
                                    std::string_view shownPath) {
    const auto refused = [&](std::string_view reason, std::string_view why) {
        return refusal("plan_path", reason, std::string(shownPath) + " " + std::string(why));
    };
    if (!isAbsolutePath(planPath)) return refused("not-absolute", "is not absolute");
    if (!isUnderRoot(installation, planPath))
        return refused("outside-root", "is not under the root");
    if (isHelperFile(installation, planPath))
        return refused("helper-file", "is one of the helper's own files");
    return std::nullopt;
}

Refusal stagedItemRefusal(const Installation& installation, const PlanItem& item, Step verdict) {
    const std::string staged = item.name + " (staged at " + item.stagedPath + ") ";
    const auto refused = [&](std::string_view reason, const std::string& why) {
        return refusal(item.name, reason, staged + why);
    };
    Path file;
    if (!installation.itemPath(item.stagedPath, file))
        return refused("unsafe-path", "cannot be named on this system");
    switch (verdict) {
        case Step::ItemMissing: return refused("missing", "does not exist");
        case Step::ItemNotRegular: return refused("not-regular-file", "is not a regular file");
        case Step::ItemOutsideRoot:
            if (!isUnderRoot(installation, file))
                return refused("outside-root", "is not under the root");
            return refused("through-link", "is reached through a link or junction");
        case Step::ItemSize:
            return refused("size", "has " +
                                       std::to_string(installation.system().queryFile(file).size) +
                                       " bytes, the plan says " + std::to_string(item.size));
        case Step::ItemUnreadable: return refused("unreadable", "cannot be read");
        case Step::StagedHelperFile:
            return refused("helper-file", "is one of the helper's own files");
        default: return refused("digest", "does not have the plan's SHA-256");
    }
}

std::optional<Refusal> planFieldRefusal(std::uint64_t previous, std::uint64_t next,
                                        const std::vector<PlanItem>& items) {
    if (next <= previous)
        return refusal("next_sequence", "out-of-range",
                       std::to_string(next) + " is not above previous_sequence " +
                           std::to_string(previous));
    for (std::size_t i = 0; i < items.size() && i < ExpectedItemNames.size(); ++i)
        if (const auto refused = itemFieldRefusal(i, items[i])) return refused;
    return std::nullopt;
}

}  // namespace tolvarine::client
