#pragma once
// Reading a whole file in fixed pieces, the one read loop of every reader above the seam.

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/system.h"

namespace tolvarine {

/// The size of the pieces readPieces hands on.
inline constexpr std::size_t PieceSize = 65536;

/// Opens the file with openForReading and hands its bytes in order to `take`, in pieces of at
/// most PieceSize bytes, until the file ends, `take` answers false or a read fails. Failed, with
/// the system's error, when the file cannot be opened or a read fails: the bytes handed on before
/// a failed read are not the whole file.
Result<void> readPieces(System& system, const Path& file,
                        const std::function<bool(std::string_view)>& take);

/// Who reads the file's blocks: the caller's thread between its pieces, or a second thread that
/// reads the next block while the caller takes the one before it (two buffers instead of one).
enum class ReadAhead : std::uint8_t { No, OnASecondThread };

/// The same from the current position of a file already open for reading, in pieces of at most
/// `pieceSize` bytes (one buffer of that size); failed only when a read fails. Read ahead, the reads are the same calls in the
/// same order, made inside an ItemScope of the caller's item, and `take` still runs on the
/// caller's thread; at most one block past the piece `take` refused is read. A second thread that
/// cannot be started leaves the reading to the caller's. An exception of a read is raised on the
/// caller's thread.
Result<void> readPiecesFrom(System& system, FileHandle file,
                            const std::function<bool(std::string_view)>& take,
                            std::size_t pieceSize = PieceSize, ReadAhead ahead = ReadAhead::No);

}  // namespace tolvarine
