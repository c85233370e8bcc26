// The executable's path comes from the process query that the boot checks use, so the root an
// application derives from it is the one its image is checked against.
#include "client/self_location.h"

#include <cstring>
#include <string>

#include "client/codes.h"
#include "platform/path_text.h"
#include "platform/system.h"

namespace tolvarine::client {

bool locateSelf(System& system, SelfLocation& self) {
    std::uint64_t created = 0;
    Path image;
    if (system.queryProcess(system.currentProcessId(), created, image) != ProcessQuery::Ok ||
        !isAbsolutePath(image))
        return false;
    Path directory = parentPath(image);
    if (directory.empty()) return false;
    const Path helper = joinPath(directory, pathFromAscii("tolvarine-helper" +
                                                          std::string(ExecutableSuffix)));
    self = SelfLocation{std::move(image), std::move(directory), helper};
    return true;
}

int locateSelfInto(System& system, char* executable, char* directory, char* helper,
                   std::size_t size) {
    if (executable == nullptr || directory == nullptr || helper == nullptr || size == 0)
        return ArgumentRefused;
    SelfLocation self;
    if (!locateSelf(system, self)) return SystemFailed;
    const std::string texts[] = {nativeToUtf8(self.executable), nativeToUtf8(self.directory),
                                 nativeToUtf8(self.helper)};
    for (const std::string& text : texts)
        if (text.size() >= size) return ArgumentRefused;
    char* const outs[] = {executable, directory, helper};
    for (int i = 0; i < 3; ++i) std::memcpy(outs[i], texts[i].c_str(), texts[i].size() + 1);
    return Done;
}

}  // namespace tolvarine::client
