/*
 * Takes the process's words through to an exit code. publishEntry supplies the real System;
 * publishEntryOver drops word 0, hands the rest to publishCommand and writes the two resulting
 * strings to the standard streams. publishCommand answers a lone --help or --version itself, and
 * otherwise has splitWords sort the words and run pass them to the function named by the command.
 * What comes back is a Reply, whose code decides which string its line goes to.
 */
#include "publish/publish_entry.h"

#include "base/exit_code.h"
#include "core/version.h"
#include "platform/program.h"
#include "publish/key_commands.h"
#include "publish/release_commands.h"
#include "publish/trust_command.h"

namespace tolvarine::publish {
namespace {

// Every command but keygen takes a folder first.
Reply run(System& system, Words words) {
    // Trimming here, on run's own copy of the words, gives the command's joined paths and its
    // messages the same folder text: "staging/9//" arrives as "staging/9". The operands of keygen
    // are key files, so they stay as typed.
    if (words.command != "keygen" && !words.operands.empty())
        words.operands[0] = withoutTrailingSeparators(words.operands[0]);
    if (words.command == "keygen") return keygenCommand(system, words);
    if (words.command == "manifest") return manifestCommand(system, words);
    if (words.command == "sign") return signCommand(system, words);
    if (words.command == "verify") return verifyCommand(system, words);
    if (words.command == "trust") return trustCommand(system, words);
    return refused(ExitCode::UsageError, "no command " + words.command);
}

}  // namespace

int publishCommand(const std::vector<NativeString>& words, std::string& out, std::string& err,
                   System& system) {
    // Cleared first, so strings the caller reuses hold nothing but this call's answer.
    out.clear();
    err.clear();
    if (words.size() == 1 && words[0] == pathFromAscii("--help")) {
        out = PublishUsage;
        return 0;
    }
    if (words.size() == 1 && words[0] == pathFromAscii("--version")) {
        out = "tolvarine-publish " TOLVARINE_VERSION_TEXT "\n";
        return 0;
    }
    // Nothing also comes back for an empty list, an empty word or an option without its value;
    // they all share the one usage error below.
    const std::optional<Words> split = splitWords(words);
    const Reply reply =
        split ? run(system, *split) : refused(ExitCode::UsageError, "unknown or repeated option");
    // One of the two strings stays empty: code 0 fills out, and a refusal fills err, with the
    // usage text added just for a usage error.
    if (reply.code == 0) out = reply.line + "\n";
    else if (reply.code == static_cast<int>(ExitCode::UsageError))
        err = "tolvarine-publish: " + reply.line + "\n" + PublishUsage;
    else err = "tolvarine-publish: " + reply.line + "\n";
    return reply.code;
}

int publishEntry(int count, const NativeChar* const* words) {
    return publishEntryOver(realSystem(), count, words);
}

int publishEntryOver(System& system, int count, const NativeChar* const* words) {
    try {
        // With a count of 0 there is no program word to skip, so the start must not move past the
        // end. Counts 0 and 1 both give an empty list, which splitWords refuses.
        const std::vector<NativeString> list(words + (count > 0 ? 1 : 0), words + count);
        std::string out, err;
        const int code = publishCommand(list, out, err, system);
        // When the text cannot be written, IoFailed replaces the command's own code, even 0,
        // although the files the command wrote stay in place.
        return writeStandardStreams(out, err) ? code : static_cast<int>(ExitCode::IoFailed);
    } catch (...) {
        // Only an allocation failure gets here.
        return static_cast<int>(ExitCode::IoFailed);
    }
}

}  // namespace tolvarine::publish
