#pragma once
// The publisher's commands on a release folder: writing its manifest, and verifying it as an
// installation will.

#include "platform/system.h"
#include "publish/publish_input.h"
#include "publish/publish_words.h"

namespace tolvarine::publish {

/// "manifest RELEASE-DIR --product NAME --sequence N [--add-key PUBLIC.pem]...
/// [--retire-key ID]...": writes the folder's "release.manifest.json" atomically with the
/// product, the sequence, the three content files' digests and sizes, and the trust change
/// when one is given, keeping the other members of the manifest already there.
Reply manifestCommand(System& system, const Words& words);

/// "verify RELEASE-DIR PUBLIC.pem...": the folder's signature verifies under one of the keys
/// over the manifest's exact bytes, the manifest reads, and each content file has its size and
/// digest. VerifyFailed (5) naming the file or member at fault otherwise; writes nothing.
Reply verifyCommand(System& system, const Words& words);

}  // namespace tolvarine::publish
