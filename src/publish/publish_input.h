#pragma once
// What every command of the publisher's tool shares: its answer, and reading the files it is
// given (keys, manifests, signatures), each refused with a reason that names the file.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/exit_code.h"
#include "platform/system.h"

namespace tolvarine::publish {

/// A command's answer: an exit code of the helper's table and one line, the account of what was
/// done (standard output) or the reason for a refusal (standard error). Nothing is written on
/// a refusal.
struct Reply {
    int code = 0;
    std::string line;
};

/// A refusal answering `code`.
Reply refused(ExitCode code, std::string line);

/// `path` as a reason shows it: UTF-8 with the host's own separator, as the system writes it
/// (a Windows path's '\' single), control bytes escaped.
std::string shownPath(const Path& path);

/// The bytes of the file at `path`, or nothing with `refusal` set: PathRejected (3) when it is
/// missing or no regular file, VerifyFailed (5) when it holds more than `limit` bytes, IoFailed
/// (6) when it cannot be queried or read.
std::optional<std::string> readInput(System& system, const Path& path, std::size_t limit,
                                     Reply& refusal);

/// A public key the tool was given: its DER bytes and id.
struct GivenKey {
    std::string der;
    std::string id;
};

/// The keys in the PEM files `paths`, in order, or nothing with `refusal` set: a file readInput
/// refuses, or VerifyFailed (5) for a file that is not one PEM public key, a key that is not EC
/// P-256 with an uncompressed point, or the same key twice.
std::optional<std::vector<GivenKey>> readPublicKeys(System& system, const std::vector<Path>& paths,
                                                    Reply& refusal);

}  // namespace tolvarine::publish
