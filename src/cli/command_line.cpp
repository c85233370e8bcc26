#include "cli/command_line.h"

#include <map>

#include "base/text.h"
#include "boot/confirm.h"
#include "boot/prepare_boot.h"
#include "core/command.h"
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

// Option name to value; each name at most once.
using OptionMap = std::map<NativeString, NativeString>;

// The words after the command are pairs of a name that begins with "--" and its value.
bool readOptions(const std::vector<NativeString>& words, OptionMap& options) {
    if (words.size() % 2 != 0) return false;
    for (std::size_t i = 2; i < words.size(); i += 2) {
        if (!words[i].starts_with(pathFromAscii("--"))) return false;
        if (!options.emplace(words[i], words[i + 1]).second) return false;
    }
    return true;
}

// The value of the option `name` (compared exactly) when it was given and is not empty.
bool lookupText(const OptionMap& options, std::string_view name, NativeString& value) {
    const auto found = options.find(pathFromAscii(name));
    if (found == options.end() || found->second.empty()) return false;
    value = found->second;
    return true;
}

bool lookupNumber(const OptionMap& options, std::string_view name, std::uint64_t& value) {
    NativeString text;
    return lookupText(options, name, text) && parseUnsigned64(nativeToUtf8(text), value);
}

}  // namespace

CommandLine readCommandLine(const std::vector<NativeString>& words) {
    OptionMap options;
    Path root;
    if (words.size() < 2 || !readOptions(words, options) || !lookupText(options, "--root", root))
        return UsageErrorCommand{};
    const NativeString& word = words[1];
    const std::size_t count = options.size();
    if (word == pathFromAscii(command::Recover.word) && count == 1) return RecoverCommand{root};
    if (word == pathFromAscii(command::PrepareBoot.word) && count == 2) {
        PrepareBootCommand c;
        c.root = root;
        if (lookupNumber(options, "--pid", c.pid)) return c;
    }
    if (word == pathFromAscii(command::Confirm.word) && count == 3) {
        ConfirmCommand c;
        c.root = root;
        if (lookupNumber(options, "--sequence", c.sequence) &&
            lookupNumber(options, "--pid", c.pid))
            return c;
    }
    if (word == pathFromAscii(command::Apply.word) && (count == 4 || count == 5)) {
        ApplyCommand c;
        c.root = root;
        if (const auto restart = options.find(pathFromAscii("--restart")); restart != options.end())
            c.restart = restart->second;
        if (lookupText(options, "--plan", c.plan) &&
            lookupNumber(options, "--wait-pid", c.waitPid) &&
            lookupNumber(options, "--timeout-ms", c.timeoutMs))
            return c;
    }
    return UsageErrorCommand{};
}

Outcome runCommand(const CommandLine& command, System& system) {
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
    return std::visit(Runner{system}, command);
}

}  // namespace tolvarine
