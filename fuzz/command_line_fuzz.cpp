// Fuzzes the command-line reader: the input is split into words at each zero byte (word 0 is the
// program). Only readCommandLine runs; no operation is ever called.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "cli/command_line.h"

namespace {

using namespace tolvarine;

void require(bool condition) {
    if (!condition) std::abort();
}

std::vector<NativeString> splitWords(std::string_view bytes) {
    std::vector<NativeString> words{NativeString{}};
    for (const char c : bytes) {
        if (c == '\0') words.emplace_back();
        else words.back().push_back(static_cast<NativeChar>(static_cast<unsigned char>(c)));
    }
    return words;
}

// The value that follows `name` among the option words, or false when the name is not there.
bool optionValue(const std::vector<NativeString>& words, std::string_view name,
                 NativeString& value) {
    for (std::size_t i = 2; i + 1 < words.size(); i += 2) {
        if (words[i] == NativeString(name.begin(), name.end())) {
            value = words[i + 1];
            return true;
        }
    }
    return false;
}

// A number passed on must be the option's own digits.
void requireNumber(const std::vector<NativeString>& words, std::string_view name,
                   std::uint64_t number) {
    NativeString text;
    require(optionValue(words, name, text));
    std::uint64_t parsed = 0;
    require(parseUnsigned64(std::string(text.begin(), text.end()), parsed) && parsed == number);
}

// What every accepted command guarantees: an even run of option pairs, and a root that is the
// non-empty "--root" value exactly as typed.
void checkAccepted(const std::vector<NativeString>& words, const Path& root) {
    require(words.size() >= 4 && words.size() % 2 == 0);
    NativeString value;
    require(optionValue(words, "--root", value) && !value.empty() && value == root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<NativeString> words =
        splitWords(std::string_view(reinterpret_cast<const char*>(data), size));
    const CommandLine command = readCommandLine(words);
    if (const auto* c = std::get_if<RecoverCommand>(&command)) {
        checkAccepted(words, c->root);
    } else if (const auto* c = std::get_if<PrepareBootCommand>(&command)) {
        checkAccepted(words, c->root);
        requireNumber(words, "--pid", c->pid);
    } else if (const auto* c = std::get_if<ConfirmCommand>(&command)) {
        checkAccepted(words, c->root);
        requireNumber(words, "--sequence", c->sequence);
        requireNumber(words, "--pid", c->pid);
    } else if (const auto* c = std::get_if<ApplyCommand>(&command)) {
        checkAccepted(words, c->root);
        requireNumber(words, "--wait-pid", c->waitPid);
        requireNumber(words, "--timeout-ms", c->timeoutMs);
        NativeString restart;
        require(optionValue(words, "--restart", restart) == c->restart.has_value());
        require(!c->restart || *c->restart == restart);
    }
    return 0;
}
