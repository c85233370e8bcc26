#pragma once
// The publisher tool's command line after word 0: a command, its operands, and its options.

#include <optional>
#include <string>
#include <vector>

#include "platform/native.h"

namespace tolvarine::publish {

/// The words as the commands read them. Options take the word after them; "--add-key" and
/// "--retire-key" may be given again, the others once.
struct Words {
    std::string command;
    /// The words that are no option, in order: folders, key files.
    std::vector<Path> operands;
    /// "--product NAME", "--sequence N", as UTF-8.
    std::optional<std::string> product, sequence;
    /// "--passphrase-env NAME": the environment variable that holds a private key's passphrase.
    std::optional<std::string> passphraseEnv;
    /// "--add-key PUBLIC.pem", in order.
    std::vector<Path> addKeys;
    /// "--retire-key ID", in order, as UTF-8.
    std::vector<std::string> retireKeys;
    /// "--repair": replace a trust store that is corrupt.
    bool repair = false;
    /// "--add": keep the keys a trust store holds; "--replace": drop them.
    bool add = false, replace = false;
};

/// The words split, or nothing for an unknown option, an option given twice where it may not
/// be, an option without its value, or an empty word.
std::optional<Words> splitWords(const std::vector<NativeString>& words);

/// `folder` without the separators it ends in ('/', and '\' on Windows), so that the paths
/// built in it read "staging/9/release.manifest.json"; a root keeps its own ("/", "C:\").
Path withoutTrailingSeparators(const Path& folder);

/// The tool's usage text, one line per command.
extern const char* const PublishUsage;

}  // namespace tolvarine::publish
