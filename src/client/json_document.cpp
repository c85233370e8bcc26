#include "client/json_document.h"

#include <nlohmann/json.hpp>

#include "client/json_text.h"

namespace tolvarine::client {

JsonValue jsonText(std::string_view text) { return wellFormedUtf8(text); }

std::string jsonDocument(const JsonValue& value) {
    // The library would replace a cut-short sequence with one U+FFFD where the status tool always
    // gave one per byte; jsonText has replaced every such byte already, so this never replaces.
    const std::string dumped = value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
    // The library writes DEL as it is; the tool has always escaped it, like the other controls.
    // Outside its strings a document holds no DEL, so each one is a character of a string.
    std::string out;
    out.reserve(dumped.size());
    for (const char c : dumped) {
        if (c == '\x7f') out += "\\u007f";
        else out += c;
    }
    return out;
}

}  // namespace tolvarine::client
