#include "client/refusal.h"

#include "platform/path_text.h"
#include "platform/system.h"
#include "record/record_reader.h"
#include "safety/confinement.h"
#include "safety/verification.h"
#include "transaction/helper_files.h"

namespace tolvarine::client {
namespace {

Refusal refusal(std::string_view subject, std::string_view reason, const std::string& why) {
    return {std::string(subject), std::string(reason), std::string(subject) + ": " + why};
}

// The first check of a located file that fails, in the order verification makes them.
std::optional<std::pair<std::string_view, std::string>> locationFault(
    const Installation& installation, const Path& file) {
    const FileInfo info = installation.system().queryFile(file);
    if (info.presence == Presence::Missing) return {{"missing", "does not exist"}};
    if (info.presence != Presence::Present) return {{"unreadable", "cannot be queried"}};
    if (!isUnderRoot(installation, file)) return {{"outside-root", "is not under the root"}};
    if (!hasNoReparsePoints(installation, file))
        return {{"through-link", "is reached through a link or junction"}};
    if (!info.regular) return {{"not-regular-file", "is not a regular file"}};
    return std::nullopt;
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
    if (!isAbsolutePath(path))
        return refusal(subject, "not-absolute", std::string(shownPath) + " is not absolute");
    const auto fault = locationFault(installation, path);
    if (!fault) return std::nullopt;
    return refusal(subject, fault->first, std::string(shownPath) + " " + fault->second);
}

Refusal stagedItemRefusal(const Installation& installation, const PlanItem& item) {
    const std::string staged = item.name + " (staged at " + item.stagedPath + ")";
    Path file;
    if (!installation.itemPath(item.stagedPath, file))
        return refusal(item.name, "unsafe-path", staged + " cannot be named on this system");
    if (const auto fault = locationFault(installation, file))
        return refusal(item.name, fault->first, staged + " " + fault->second);
    if (isHelperFile(installation, file))
        return refusal(item.name, "helper-file", staged + " is one of the helper's own files");
    const FileInfo info = installation.system().queryFile(file);
    if (info.size != item.size)
        return refusal(item.name, "size",
                       staged + " has " + std::to_string(info.size) + " bytes, the plan says " +
                           std::to_string(item.size));
    return refusal(item.name, "digest", staged + " does not have the plan's SHA-256");
}

std::optional<Refusal> planFieldRefusal(std::uint64_t previous, std::uint64_t next,
                                        const std::vector<PlanItem>& items) {
    if (next <= previous)
        return refusal("next_sequence", "out-of-range",
                       std::to_string(next) + " is not above previous_sequence " +
                           std::to_string(previous));
    for (std::size_t i = 0; i < items.size() && i < ExpectedItemNames.size(); ++i) {
        if (const auto refused = itemFieldRefusal(i, items[i])) return refused;
        if (holdsRecordSeparator(items[i].name) || holdsRecordSeparator(items[i].sha256))
            return refusal("items[" + std::to_string(i) + "]", "forbidden-byte",
                           "holds a line break, a '|' or a zero byte");
    }
    return std::nullopt;
}

}  // namespace tolvarine::client
