#pragma once
// The publisher's (or installer's) command that writes an installation's trust store.

#include "platform/system.h"
#include "publish/publish_input.h"
#include "publish/publish_words.h"

namespace tolvarine::publish {

/// "trust ROOT --product NAME [--add | --replace] [--repair] PUBLIC.pem...": replaces the root's
/// ".tolvarine-trust" atomically, under the installation lock, with the product and the keys, and
/// says which keys it added, kept and dropped. A store of the same product that holds keys not
/// given is refused (2) unless "--add" keeps them or "--replace" drops them; a store of another
/// product is replaced with "--replace" alone. The retired ids and the highest confirmed signed
/// sequence of a store of the same product are kept, so that rewriting the keys lowers no floor
/// and re-trusts no retired key (refused, 2). A corrupt store is refused, naming its defect,
/// unless "--repair" is given. Where the root's installed "release.manifest.json" is signed by
/// one of the keys written (installedSignedSequence), its sequence becomes the store's floor
/// when it is higher, and the line says so. Busy (12) when a helper holds the lock for the
/// whole wait.
Reply trustCommand(System& system, const Words& words);

}  // namespace tolvarine::publish
