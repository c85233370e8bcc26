#pragma once
// The publisher's commands that touch a private key: making a key pair and signing a manifest.
// The private key is never shown: no reply quotes it.

#include "platform/system.h"
#include "publish/publish_input.h"
#include "publish/publish_words.h"

namespace tolvarine::publish {

/// "keygen PRIVATE.pem PUBLIC.pem": a new P-256 key pair, the PEM PKCS#8 private key readable
/// by its owner alone and the PEM public key; neither file may exist yet. Replies with the id.
Reply keygenCommand(System& system, const Words& words);

/// "sign RELEASE-DIR PRIVATE.pem": writes "release.manifest.sig" atomically, the DER signature
/// over the exact bytes of the folder's "release.manifest.json", which must read as a manifest.
Reply signCommand(System& system, const Words& words);

}  // namespace tolvarine::publish
