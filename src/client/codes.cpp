#include "client/codes.h"

#include "base/exit_code.h"

namespace tolvarine::client {

std::string_view codeName(int code) {
    switch (code) {
        case ArgumentRefused: return "ArgumentRefused";
        case SystemFailed: return "SystemFailed";
        case HelperFailed: return "HelperFailed";
        case StateRefused: return "StateRefused";
        default: return exitCodeName(code);
    }
}

}  // namespace tolvarine::client
