/*
 * Chooses the System that system() returns: the replacement of the innermost live ScopedSystem,
 * otherwise the real one.
 */
#include "platform/system.h"

namespace tolvarine {
namespace {

System* current = nullptr;

}  // namespace

System& system() { return current != nullptr ? *current : realSystem(); }

ScopedSystem::ScopedSystem(System& replacement) : previous_(current) { current = &replacement; }

ScopedSystem::~ScopedSystem() { current = previous_; }

}  // namespace tolvarine
