/*
 * Fills a form in one pass from left to right, so brackets inside an inserted piece are never
 * taken for names.
 */
#include "core/trace_lines.h"

namespace tolvarine {

std::string fillTraceForm(std::string_view form, std::initializer_list<std::string_view> pieces) {
    std::string text;
    const std::string_view* piece = pieces.begin();
    for (std::size_t open = form.find('<'); open != std::string_view::npos; open = form.find('<')) {
        text.append(form.substr(0, open));
        const std::size_t close = form.find('>', open);
        if (close == std::string_view::npos) break;
        // With too few pieces, a name is dropped and nothing takes its place.
        if (piece != pieces.end()) text.append(*piece++);
        form.remove_prefix(close + 1);
    }
    return text.append(form);
}

}  // namespace tolvarine
