#pragma once
// The plan file as the application writes it, built with the helper's own writer and checked
// with its own reader, so that a plan the library writes is one that apply accepts.

#include <string>

#include "core/installation.h"
#include "record/plan.h"

namespace tolvarine::client {

/// 16 bytes of the system's secure generator as 32 lower-case hexadecimal digits. False when the
/// generator gives nothing; `id` is then untouched.
bool newTransactionId(System& system, std::string& id);

/// The record text of `plan` as a plan file (the journal's lines without the phase line). True
/// only when the helper's reader accepts the text in plan-file mode and reads back `plan` itself.
bool planFileText(const Plan& plan, std::string& text);

/// Writes `text` atomically at `planPath`, a place that storeRefusal accepts: Done or SystemFailed.
int storePlanFile(const Installation& installation, const Path& planPath, const std::string& text);

}  // namespace tolvarine::client
