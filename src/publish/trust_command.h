#pragma once
// The publisher's (or installer's) command that writes an installation's trust store.

#include "platform/system.h"
#include "publish/publish_input.h"
#include "publish/publish_words.h"

namespace tolvarine::publish {

/// "trust ROOT --product NAME [--repair] PUBLIC.pem...": replaces the root's ".tolvarine-trust"
/// atomically, under the installation lock, with the product and the keys. The highest confirmed
/// signed sequence of a store of the same product is kept, so that rewriting the keys lowers no
/// floor. A corrupt store is refused, naming its defect, unless "--repair" is given. Busy (12)
/// when a helper holds the lock for the whole wait.
Reply trustCommand(System& system, const Words& words);

}  // namespace tolvarine::publish
