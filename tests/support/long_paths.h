#pragma once
// A root close to the longest path the system resolves, for the checks that must tell "too long
// to resolve" apart from "outside the root".

#include <string_view>

#include "platform/native.h"

namespace tolvarine::testing {

/// Under `base`: `root`, an existing directory whose resolved path the system still gives, with
/// room for short names such as "staging/core.pak"; and `deep`, an existing directory in it named
/// by 200 more characters, whose resolved path is too long for the system. On POSIX the root is
/// reached through a link, so its text stays short while its resolved path nears PATH_MAX; on
/// Windows the root is 240 characters long, past which Wine's final-path query gives up at about
/// 263 (real Windows resolves `deep` too). Both empty when the tree cannot be made.
struct LongTree {
    Path root;
    Path deep;
};
LongTree makeLongTree(const Path& base);

/// Writes a file through the real System, so that any path it takes (a long one on Windows)
/// serves; false when it could not be written.
bool writeThroughSystem(const Path& file, std::string_view bytes);

}  // namespace tolvarine::testing
