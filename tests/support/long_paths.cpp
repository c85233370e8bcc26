#include "support/long_paths.h"

#include <filesystem>
#include <system_error>

#include "platform/path_text.h"
#include "platform/system.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace tolvarine::testing {
namespace {

constexpr std::size_t PosixRootLength = 3950;  // PATH_MAX is 4096, its zero byte included
constexpr std::size_t WindowsRootLength = 240;
constexpr std::size_t DeepNameLength = 200;

bool windowsFlavour() { return NativePathText::isAbsolute(pathFromAscii("C:\\x")); }

// Components of up to 200 characters that bring `base` to `length` characters.
Path padded(const Path& base, std::size_t length) {
    Path path = base;
    // One character of the room goes to the separator. From 30 to 240: 209 are left, so 200 are
    // added, giving 231; then 8 more give 240. It stops one short when only a separator would fit.
    while (path.size() + 1 < length) {
        const std::size_t room = length - path.size() - 1;
        path = joinPath(path, Path(room > 200 ? 200 : room, NativeChar('a')));
    }
    return path;
}

bool made(const Path& directory) {
    return realSystem().queryAttributes(directory).directory;
}

// The last component of the real tree is reached through a link to its parent.
Path linkedRoot(const Path& base) {
    const Path real = padded(joinPath(base, pathFromAscii("real")), PosixRootLength);
    std::error_code ec;
    fs::create_directories(fs::path(real), ec);
    const fs::path link = fs::path(base) / "l";
    fs::create_directory_symlink(fs::path(real).parent_path(), link, ec);
    // The text is just base, "l" and one name, while resolving it walks the full padded path.
    return (link / fs::path(real).filename()).native();
}

}  // namespace

LongTree makeLongTree(const Path& base) {
    LongTree tree;
    if (windowsFlavour()) {
        tree.root = padded(base, WindowsRootLength);
        makeDirectories(tree.root);
    } else {
        tree.root = linkedRoot(base);
    }
    // On POSIX this resolves to about 3950 + 1 + 200 = 4151 characters, past PATH_MAX.
    tree.deep = joinPath(tree.root, Path(DeepNameLength, NativeChar('d')));
    if (!made(tree.root) || !realSystem().createDirectory(tree.deep) || !made(tree.deep))
        return {};
    return tree;
}

bool writeThroughSystem(const Path& file, std::string_view bytes) {
    System& system = realSystem();
    const Result<FileHandle> handle = system.createTemporary(file);
    if (!handle) return false;
    const bool written = static_cast<bool>(system.writeFile(*handle, bytes));
    system.closeFile(*handle);
    return written;
}

}  // namespace tolvarine::testing
