#pragma once
// The publisher's tool, tolvarine-publish: a program of its own above the client library, the
// only one that links the signing library. Its main function (publish_main.cpp) calls the
// entry over the real System; a test runs it over its double.

#include <string>
#include <vector>

#include "platform/native.h"
#include "platform/system.h"

namespace tolvarine::publish {

/// The command in `words` (after word 0): the account of what was done goes to `out`, the usage
/// or a refusal's reason to `err`, one line each; "--help" alone puts the usage and
/// "--version" alone "tolvarine-publish <version>" on `out` (0). A folder given with a
/// trailing separator is taken without it. The answer is an exit code of the helper's
/// table: 0 done, 2 usage, 3 a file or folder missing or of the wrong kind, 5 input refused (a
/// release that does not verify, a key of another curve, a corrupt manifest or store), 6 a read
/// or write failure, 12 the installation lock held.
int publishCommand(const std::vector<NativeString>& words, std::string& out, std::string& err,
                   System& system);

/// The tool's whole run on the command-line words (`count` of them, word 0 the program, native
/// text); its result is the process exit code. Never throws.
int publishEntry(int count, const NativeChar* const* words);

/// publishEntry, every operation going through `system`.
int publishEntryOver(System& system, int count, const NativeChar* const* words);

}  // namespace tolvarine::publish
