#include "core/trace.h"

#include <string>

#include "core/file_pieces.h"
#include "platform/system.h"

namespace tolvarine {
namespace {

// The file's newest whole lines that fit in `bound` bytes: a line is dropped whole or kept whole.
// False when the file cannot be read to its end.
bool newestLines(System& system, const Path& file, std::size_t bound, std::string& lines) {
    // The last bound + 1 bytes read: the byte before the newest `bound` tells whether they begin
    // a line. Cut back only now and then, so that a large file is not moved piece by piece.
    std::string tail;
    const Result<void> read = readPieces(system, file, [&](std::string_view piece) {
        tail.append(piece);
        if (tail.size() > 2 * bound) tail.erase(0, tail.size() - (bound + 1));
        return true;
    });
    if (!read) return false;
    if (tail.size() <= bound) {
        lines = std::move(tail);
        return true;
    }
    tail.erase(0, tail.size() - (bound + 1));
    const std::size_t end = tail.find('\n');
    lines = end == std::string::npos ? std::string() : tail.substr(end + 1);
    return true;
}

bool writeFlushed(System& system, const Path& path, std::string_view bytes) {
    const Result<FileHandle> file = system.createTemporary(path);
    if (!file) return false;
    const ScopedFile scoped(system, *file);
    return system.writeFile(*file, bytes) && system.flushFile(*file);
}

// Only the older file is rewritten, through its temporary file renamed over it: interrupted, it
// is left whole or trimmed, and no line of the log is touched. A link there is left alone.
void trimOlderTrace(const Installation& installation) {
    System& system = installation.system();
    const Path older = installation.olderTracePath();
    const Attributes entry = system.queryAttributes(older);
    if (entry.presence != Presence::Present || entry.directory || entry.reparsePoint) return;
    const FileInfo info = system.queryFile(older);
    if (info.presence != Presence::Present || !info.regular || info.size <= TraceRotationBytes)
        return;
    std::string lines;
    if (!newestLines(system, older, static_cast<std::size_t>(TraceRotationBytes), lines)) return;
    const Path temporary = temporaryPathFor(older);
    if (writeFlushed(system, temporary, lines) && system.replaceFile(temporary, older)) return;
    (void)system.deleteFile(temporary);
}

}  // namespace

void appendTrace(const Installation& installation, std::string_view message) {
    std::string line;
    line.reserve(message.size() + 2);
    for (const char c : message) {
        if (c == '\n') line += '\r';
        line += c;
    }
    line += "\r\n";
    installation.system().appendToFile(installation.tracePath(), line);
}

void rotateTraceIfFull(const Installation& installation) {
    System& system = installation.system();
    const FileInfo log = system.queryFile(installation.tracePath());
    if (log.presence == Presence::Present && log.regular && log.size >= TraceRotationBytes)
        (void)system.replaceFile(installation.tracePath(), installation.olderTracePath());
    trimOlderTrace(installation);
}

}  // namespace tolvarine
