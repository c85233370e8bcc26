/*
 * Turns the status tool's words into one action: the version report, the state report or setting
 * the journal aside. The words are judged first, then the root, and only a root that passes
 * reaches the repair or the report. Nothing is printed here: the text is left in out or err for
 * the caller, and the returned number is the exit code.
 */
#include "app/status_command.h"

#include <optional>

#include "app/version_report.h"
#include "client/codes.h"
#include "client/journal_repair.h"
#include "client/json_text.h"
#include "client/status.h"
#include "platform/path_text.h"
#include "safety/confinement.h"

namespace tolvarine {
namespace {

// The repair's account: its new name on standard output, a refusal's reason on standard error.
// A journal the helper reads needs no repair, so that answer is no failure of the tool.
int repairCommand(const Installation& installation, std::string& out, std::string& err) {
    std::string movedTo;
    const client::Answer answer = client::setJournalAside(installation, movedTo);
    if (answer.code == client::Done) {
        out = "journal set aside as " + client::printableText(movedTo) + "\n";
        return client::Done;
    }
    if (answer.code == client::StateRefused) {
        out = "nothing set aside: " + answer.refusal.message + "\n";
        return client::Done;
    }
    // Other answers keep their own code, such as 10 when backups stand in the way of setting a
    // corrupt journal aside.
    err = "tolvarine-status: " + client::printableText(answer.refusal.message) + "\n";
    return answer.code;
}

}  // namespace

int statusCommand(const std::vector<NativeString>& words, std::string& out, std::string& err,
                  System& system) {
    // Callers may pass strings still filled from an earlier call.
    out.clear();
    err.clear();
    // Accepted only as the sole word; beside others it matches no branch of the loop below and
    // ends as a usage error.
    if (words.size() == 1 && words[0] == pathFromAscii("--version")) {
        out = versionReport(system, helperBesideThisProgram(system));
        return 0;
    }
    std::optional<Path> root;
    bool json = false, repair = false;
    bool usable = true;
    // A repeated or conflicting option fails its guard and falls to the last branch. In "--root A
    // --json --json", the first step consumes A as well, the next sets json, and the second --json
    // ends the loop as unusable. The word after --root is taken as it stands, so "--root --json"
    // makes "--json" the root, which is then refused as not absolute.
    for (std::size_t i = 0; i < words.size() && usable; ++i) {
        if (words[i] == pathFromAscii("--json") && !json && !repair) json = true;
        else if (words[i] == pathFromAscii("--set-journal-aside") && !json && !repair)
            repair = true;
        else if (words[i] == pathFromAscii("--root") && !root && i + 1 < words.size() &&
                 !words[i + 1].empty())
            root = words[++i];
        else usable = false;
    }
    if (!usable || !root) {
        err = "usage: tolvarine-status --root DIR [--json | --set-journal-aside] | --version\n";
        return client::answerCode(ExitCode::UsageError);
    }
    const Installation installation(*root, system);
    // The absolute test comes first, so validateRoot is not asked about a relative root; the
    // message repeats the test to pick its reason.
    if (!isAbsolutePath(*root) || !validateRoot(installation)) {
        err = "tolvarine-status: the root " + client::printableText(nativeToUtf8(*root)) +
              (isAbsolutePath(*root) ? " is no directory the helper accepts as a root (missing, "
                                       "a link, or not a directory)\n"
                                     : " is not an absolute path\n");
        return client::answerCode(ExitCode::PathRejected);
    }
    if (repair) return repairCommand(installation, out, err);
    const client::StatusReport report = client::readStatus(installation, TraceTailLines);
    out = json ? client::formatJson(report) : client::formatText(report);
    // The code tells the installation's state and is the same for text and JSON.
    return client::stateCode(report);
}

}  // namespace tolvarine
