#pragma once
// Writing a private key where only its owner can read it: the publisher's tool alone writes one,
// and it links this through the signing library, never the helper.

#include <string_view>

#include "platform/result.h"

namespace tolvarine {

/// Creates `path` (failing when anything is there already, a link included) readable and
/// writable by the current user alone, writes `bytes` and flushes them to stable storage. On
/// Linux the mode is 0600 whatever the umask; on Windows the file's access list is protected
/// from inheritance and grants the current user alone. A failure deletes what was created.
Result<void> writeOwnerOnlyFile(const Path& path, std::string_view bytes);

}  // namespace tolvarine
