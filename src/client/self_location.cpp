// The executable's path comes from the process query that the boot checks use, so the root an
// application derives from it is the one its image is checked against. Its C form is here too, in
// a block of its own beside the C interface.
#include "client/self_location.h"

#include <cstring>
#include <exception>
#include <string>

#include "client/codes.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "tolvarine/client.h"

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

}  // namespace tolvarine::client

namespace {

namespace client = tolvarine::client;

int locateInto(tolvarine::System& system, char* executable, char* directory, char* helper,
               size_t size) {
    client::SelfLocation self;
    if (!client::locateSelf(system, self)) return client::SystemFailed;
    const std::string texts[] = {tolvarine::nativeToUtf8(self.executable),
                                 tolvarine::nativeToUtf8(self.directory),
                                 tolvarine::nativeToUtf8(self.helper)};
    for (const std::string& text : texts)
        if (text.size() >= size) return client::ArgumentRefused;
    char* const outs[] = {executable, directory, helper};
    for (int i = 0; i < 3; ++i) std::memcpy(outs[i], texts[i].c_str(), texts[i].size() + 1);
    return client::Done;
}

}  // namespace

int tolvarine::client::locateSelfInto(System& system, char* executable, char* directory,
                                      char* helper, size_t size) {
    if (executable == nullptr || directory == nullptr || helper == nullptr || size == 0)
        return client::ArgumentRefused;
    return locateInto(system, executable, directory, helper, size);
}

// A C boundary: no exception may leave it, whatever was thrown below.
extern "C" int tolvarine_locate_self(char* executable, char* directory, char* helper,
                                     size_t size) {
    try {
        return client::locateSelfInto(tolvarine::realSystem(), executable, directory, helper,
                                      size);
    } catch (...) {
        return client::SystemFailed;
    }
}
