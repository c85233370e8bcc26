/*
 * Gives fixed text for failures without a system number; the views point at string literals, so
 * they stay valid for the whole run.
 */
#include "platform/result.h"

namespace tolvarine {

std::string_view unreportedText(Unreported reason) {
    switch (reason) {
        case Unreported::ProviderSilent: return "the cryptography provider reported no error";
        case Unreported::NoParentDirectory: return "the path has no directory above it";
        case Unreported::ReadBackDiffers: return "the text does not read back as written";
        case Unreported::Refused: return "refused before the system was asked";
        case Unreported::AbnormalEnd: return "the process did not end by exiting";
    }
    // Reached only by a value that matches no enumerator.
    return "unknown error";
}

}  // namespace tolvarine
