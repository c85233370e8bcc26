/*
 * Hands a file's bytes to a callback one buffer at a time, so that a file of any size needs only
 * one piece in memory.
 */
#include "platform/file_pieces.h"

#include <algorithm>
#include <vector>

namespace tolvarine {

// The result tells only whether the file opened; a failed read ends the pieces just as the end of
// the file does.
IoResult readPieces(System& system, const Path& file,
                    const std::function<bool(std::string_view)>& take) {
    FileHandle handle{};
    if (const IoResult opened = system.openForReading(file, handle); !opened) return opened;
    const ScopedFile scoped(system, handle);
    readPiecesFrom(system, handle, take);
    return {};
}

void readPiecesFrom(System& system, FileHandle file,
                    const std::function<bool(std::string_view)>& take, std::size_t pieceSize) {
    // One buffer serves all pieces, so `take` must copy what it wants to keep.
    std::vector<unsigned char> buffer(pieceSize);
    std::size_t got = 0;
    while (system.readFile(file, buffer.data(), buffer.size(), got) && got > 0) {
        // A system that claims more than it was given room for is held to the buffer.
        const std::string_view piece(reinterpret_cast<const char*>(buffer.data()),
                                     std::min(got, buffer.size()));
        if (!take(piece)) break;
    }
}

}  // namespace tolvarine
