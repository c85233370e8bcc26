#include "cli/command_line.h"

#include "base/text.h"
#include "boot/confirm.h"
#include "boot/prepare_boot.h"
#include "core/version.h"
#include "platform/system.h"
#include "transaction/apply.h"
#include "transaction/recover.h"

namespace tolvarine {

// The helper prints nothing, its version included: the status tool reads it from this mark in
// the helper's file. External linkage keeps it in the program although nothing here reads it.
extern const char HelperVersionMark[];
const char HelperVersionMark[] = TOLVARINE_HELPER_VERSION_PREFIX TOLVARINE_VERSION_TEXT;

namespace {

const NativeString& option(std::string_view name) {
    // The few option names, made once in native text.
    static const std::map<std::string_view, NativeString> names = [] {
        std::map<std::string_view, NativeString> m;
        for (std::string_view n : {"--root", "--plan", "--restart", "--pid", "--sequence",
                                   "--wait-pid", "--timeout-ms"})
            m.emplace(n, pathFromAscii(n));
        return m;
    }();
    return names.at(name);
}

bool readOptions(const std::vector<NativeString>& words, OptionMap& options) {
    for (std::size_t i = 2; i < words.size(); i += 2) {
        const NativeString& name = words[i];
        if (i + 1 >= words.size()) return false;
        if (name.size() < 2 || name[0] != NativeChar('-') || name[1] != NativeChar('-'))
            return false;
        if (!options.emplace(name, words[i + 1]).second) return false;
    }
    return true;
}

bool readNumber(const NativeString& text, std::uint64_t& value) {
    return parseUnsigned64(nativeToUtf8(text), value);
}

bool lookupNumber(const OptionMap& options, std::string_view name, std::uint64_t& value) {
    NativeString text;
    return lookupOption(options, option(name), text) && readNumber(text, value);
}

Command readPrepareBoot(const OptionMap& options, Path root) {
    PrepareBootCommand c;
    c.root = std::move(root);
    if (!lookupNumber(options, "--pid", c.pid)) return UsageErrorCommand{};
    return c;
}

Command readConfirm(const OptionMap& options, Path root) {
    ConfirmCommand c;
    c.root = std::move(root);
    NativeString sequence, pid;
    if (!lookupOption(options, option("--sequence"), sequence) ||
        !lookupOption(options, option("--pid"), pid))
        return UsageErrorCommand{};
    if (!readNumber(sequence, c.sequence) || !readNumber(pid, c.pid)) return UsageErrorCommand{};
    return c;
}

Command readApply(const OptionMap& options, Path root) {
    ApplyCommand c;
    c.root = std::move(root);
    NativeString waitPid, timeout;
    if (!lookupOption(options, option("--plan"), c.plan) ||
        !lookupOption(options, option("--wait-pid"), waitPid) ||
        !lookupOption(options, option("--timeout-ms"), timeout))
        return UsageErrorCommand{};
    if (!readNumber(waitPid, c.waitPid) || !readNumber(timeout, c.timeoutMs))
        return UsageErrorCommand{};
    if (const auto restart = options.find(option("--restart")); restart != options.end())
        c.restart = restart->second;
    return c;
}

}  // namespace

bool lookupOption(const OptionMap& options, const NativeString& name, NativeString& value) {
    const auto found = options.find(name);
    if (found == options.end() || found->second.empty()) return false;
    value = found->second;
    return true;
}

Command readCommandLine(const std::vector<NativeString>& words) {
    if (words.size() < 2) return UsageErrorCommand{};
    const NativeString& word = words[1];
    OptionMap options;
    if (!readOptions(words, options)) return UsageErrorCommand{};
    Path root;
    if (!lookupOption(options, option("--root"), root)) return UsageErrorCommand{};
    const std::size_t count = options.size();
    if (word == pathFromAscii("recover") && count == 1) return RecoverCommand{root};
    if (word == pathFromAscii("prepare-boot") && count == 2) return readPrepareBoot(options, root);
    if (word == pathFromAscii("confirm") && count == 3) return readConfirm(options, root);
    if (word == pathFromAscii("apply") && (count == 4 || count == 5))
        return readApply(options, root);
    return UsageErrorCommand{};
}

Outcome runCommand(const Command& command, System& system) {
    // The one Installation of the run, made from the root exactly as typed.
    struct Runner {
        System& system;
        Outcome operator()(const UsageErrorCommand&) const {
            return Outcome::at(ExitCode::UsageError, Step::CommandLine);
        }
        Outcome operator()(const RecoverCommand& c) const {
            return recover(Installation(c.root, system));
        }
        Outcome operator()(const PrepareBootCommand& c) const {
            return prepareBoot(Installation(c.root, system), c.pid);
        }
        Outcome operator()(const ConfirmCommand& c) const {
            return confirm(Installation(c.root, system), c.sequence, c.pid);
        }
        Outcome operator()(const ApplyCommand& c) const {
            return apply(Installation(c.root, system), c.plan, c.waitPid, c.timeoutMs, c.restart);
        }
    };
    Outcome outcome = std::visit(Runner{system}, command);
    if (outcome.systemError) outcome.errorText = system.errorText(outcome.error);
    return outcome;
}

}  // namespace tolvarine
