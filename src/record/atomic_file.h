#pragma once
// Replacing a small file so that it always holds either its old or its new content.

#include <cstdint>
#include <string_view>

#include "base/word_list.h"
#include "core/installation.h"
#include "platform/result.h"

namespace tolvarine {

/// The steps of a write of a record, each with its word in a trace line.
#define TOLVARINE_WRITE_STEPS(X)                                                                   \
    /* the record would not read back as written, so nothing was written */                        \
    X(Record, "record")                                                                            \
    X(Create, "create") /* the temporary file could not be created */                              \
    X(Write, "write")                                                                              \
    X(Flush, "flush") /* the temporary file's flush to stable storage */                           \
    /* the replacing rename, or the flush of its directory that makes it durable */                \
    X(Rename, "rename")

/// The step at which a write of a record did not land.
enum class WriteStep : std::uint8_t { TOLVARINE_WRITE_STEPS(TOLVARINE_ENUM_VALUE) };

/// The step's word in a trace line: "record", "create", "write", "flush" or "rename".
std::string_view writeStepName(WriteStep step);

/// Writes `bytes` to temporaryPathFor(target) (created or truncated, not shared), flushes it, and
/// renames it over `target`; the rename is on stable storage when this is done. A failed write or
/// flush deletes the temporary file; a failed rename leaves it, complete, beside the target. A
/// failure answers the error of the step that failed, and `failed` names that step.
Result<void> writeFileAtomically(System& system, const Path& target, std::string_view bytes,
                                 WriteStep& failed);

/// The same, for a caller that needs no step.
Result<void> writeFileAtomically(System& system, const Path& target, std::string_view bytes);

/// Renames `from` over `to` in one step and puts the rename on stable storage; done only when
/// both happened. A failed flush leaves the rename made but perhaps not durable.
Result<void> replaceDurably(System& system, const Path& from, const Path& to);

}  // namespace tolvarine
