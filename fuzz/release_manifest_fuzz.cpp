// Fuzzes the release manifest's reader, and the writer over whatever it accepts: a manifest read
// is written again over its own text (unless the indented text grows past the limit) and reads
// back as itself; what the reader accepts, the writer's check accepts too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "release/release_manifest.h"
#include "release/release_manifest_writer.h"
#include "require.h"

using namespace tolvarine;
using tolvarine::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ManifestReading reading = readReleaseManifest(bytes);
    if (reading.manifest) {
        const ManifestWriting writing = releaseManifestText(*reading.manifest, bytes);
        if (writing.text)
            require(readReleaseManifest(*writing.text).manifest == reading.manifest);
        else require(writing.refusal.fault == ManifestFault::TooLarge);
        require(!checkManifestText(bytes));
    }
    return 0;
}
