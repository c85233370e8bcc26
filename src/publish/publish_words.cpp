/*
 * Sorts the command line into a Words value without judging whether the command exists or its
 * options suit it; that is left to run and the commands. splitWords walks the words once and hands
 * those starting with "--" to takeOption. The index is shared by reference, so an option that
 * takes a value moves it onto that value, and the loop then steps past both.
 */
#include "publish/publish_words.h"

#include <string_view>

#include "platform/path_text.h"

namespace tolvarine::publish {
namespace {

// Sets `slot` from the word after `i` when `slot` is still empty.
bool takeOnce(const std::vector<NativeString>& words, std::size_t& i,
              std::optional<std::string>& slot) {
    // Refuses a second use of the option as well as a missing value, so a later value cannot
    // silently replace an earlier one.
    if (slot || i + 1 >= words.size()) return false;
    // The next word is taken whatever it looks like: "--product --add" sets the product to "--add"
    // and leaves add false.
    slot = nativeToUtf8(words[++i]);
    return true;
}

bool takeOption(const std::vector<NativeString>& words, std::size_t& i, Words& out) {
    const std::string option = nativeToUtf8(words[i]);
    if (option == "--product") return takeOnce(words, i, out.product);
    if (option == "--sequence") return takeOnce(words, i, out.sequence);
    if (option == "--passphrase-env") return takeOnce(words, i, out.passphraseEnv);
    // The assignment is also the returned true. A second "--repair" fails this test, matches
    // nothing further down and ends in false.
    if (option == "--repair" && !out.repair) return out.repair = true;
    if (option == "--add" && !out.add) return out.add = true;
    if (option == "--replace" && !out.replace) return out.replace = true;
    // Guards both ++i steps below, which would otherwise read past the end when the option is the
    // last word.
    if (i + 1 >= words.size()) return false;
    // A key file stays in native text because it will be opened as a path; a key id is plain text
    // and becomes UTF-8.
    if (option == "--add-key") out.addKeys.push_back(words[++i]);
    else if (option == "--retire-key") out.retireKeys.push_back(nativeToUtf8(words[++i]));
    else return false;
    return true;
}

}  // namespace

const char* const PublishUsage =
    "usage: tolvarine-publish keygen [--passphrase-env NAME] PRIVATE.pem PUBLIC.pem\n"
    "       tolvarine-publish manifest RELEASE-DIR --product NAME --sequence N"
    " [--add-key PUBLIC.pem]... [--retire-key ID]...\n"
    "       tolvarine-publish sign [--passphrase-env NAME] RELEASE-DIR PRIVATE.pem\n"
    "       tolvarine-publish verify RELEASE-DIR PUBLIC.pem...\n"
    "       tolvarine-publish trust ROOT --product NAME [--add | --replace] [--repair]"
    " PUBLIC.pem...\n"
    "       tolvarine-publish --help | --version\n";

Path withoutTrailingSeparators(const Path& folder) {
    const PathParts<NativeStyle> parts = NativePathText::split(folder);
    // A root ("/", "C:\\", a share) keeps its separator: without it, it names another place.
    if (parts.components.size() <= NativePathText::volumeComponents(parts)) return folder;
    // The check above ensures a component after the volume, so the loop meets a character that is
    // no separator before out runs empty: "staging/9//" stops at the 9.
    Path out = folder;
    while (NativeStyle::isSeparator(out.back())) out.pop_back();
    return out;
}

std::optional<Words> splitWords(const std::vector<NativeString>& words) {
    if (words.empty()) return std::nullopt;
    Words out;
    out.command = nativeToUtf8(words[0]);
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i].empty()) return std::nullopt;
        // "-" and "-x" count as operands. "--" alone counts as an option, which takeOption then
        // refuses.
        const bool option = words[i].size() > 1 && words[i][0] == '-' && words[i][1] == '-';
        if (!option) out.operands.push_back(words[i]);
        else if (!takeOption(words, i, out)) return std::nullopt;
        // By now i may stand on the option's value, so this second test catches an empty one, as
        // in --product "".
        if (option && words[i].empty()) return std::nullopt;
    }
    return out;
}

}  // namespace tolvarine::publish
