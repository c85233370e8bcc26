/*
 * Parses JSON text strictly into a tree of Json values, or yields nothing if any part is
 * malformed. parseJson runs a Reader, whose single cursor moves forward over the text: value picks
 * the kind from the next character, and array and object call back into value for their contents.
 * Each step returns false on the first error and the whole parse is then abandoned, so the cursor
 * need not be put back.
 */
#include "support/json.h"

namespace tolvarine::testing {
namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : t_(text) {}

    bool document(Json& out) {
        skip();
        if (!value(out, 0)) return false;
        skip();
        // Anything left after the one value, as in "1 2", makes the text invalid.
        return i_ == t_.size();
    }

private:
    void skip() {
        while (i_ < t_.size() && std::string_view(" \n\r\t").find(t_[i_]) != std::string_view::npos)
            ++i_;
    }
    bool literal(std::string_view word) {
        if (t_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    bool value(Json& out, int depth) {
        // The outermost value has depth 0, so 65 nested arrays pass and a value inside the
        // innermost fails; this bounds the recursion on the stack.
        if (depth > 64 || i_ >= t_.size()) return false;
        switch (t_[i_]) {
            case 'n': out.type = Json::Type::Null; return literal("null");
            case 't': out.type = Json::Type::Boolean; out.boolean = true; return literal("true");
            case 'f': out.type = Json::Type::Boolean; return literal("false");
            case '"': out.type = Json::Type::String; return string(out.text);
            case '[': out.type = Json::Type::Array; return array(out, depth);
            case '{': out.type = Json::Type::Object; return object(out, depth);
            // Any other character lands here, and number rejects it unless it is '-' or a digit.
            default: out.type = Json::Type::Number; return number(out.text);
        }
    }
    bool digits() {
        const std::size_t start = i_;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        return i_ > start;
    }
    bool number(std::string& out) {
        const std::size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        // A leading 0 stands alone: from "01" just the 0 is taken, and the 1 left over fails in
        // the caller.
        if (i_ < t_.size() && t_[i_] == '0') ++i_;
        else if (!digits()) return false;
        if (i_ < t_.size() && t_[i_] == '.' && (++i_, !digits())) return false;
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (!digits()) return false;
        }
        out = std::string(t_.substr(start, i_ - start));
        return true;
    }
    bool hex4(unsigned& unit) {
        if (i_ + 4 > t_.size()) return false;
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = t_[i_++];
            unit <<= 4;
            if (c >= '0' && c <= '9') unit |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') unit |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') unit |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    // Splits the code point into groups of six bits behind a lead byte: 0xE9 becomes C3 A9 and
    // 0x20AC becomes E2 82 AC.
    static void appendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool escape(std::string& out) {
        const char c = t_[i_++];
        const std::string_view simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
        // The two strings run in parallel: 'n' is at index 5 of simple, and index 5 of meant is
        // the line feed.
        if (const std::size_t k = simple.find(c); k != std::string_view::npos) {
            out += meant[k];
            return true;
        }
        unsigned unit = 0;
        if (c != 'u' || !hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned low = 0;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Each half of the pair carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200
            // = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, unit);
        return true;
    }
    bool string(std::string& out) {
        ++i_;
        out.clear();
        while (i_ < t_.size()) {
            // Unsigned, so that bytes of 0x80 and up are not negative and taken for control
            // characters.
            const auto c = static_cast<unsigned char>(t_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') out += static_cast<char>(c);
            else if (i_ >= t_.size() || !escape(out)) return false;
        }
        return false;
    }
    template <class Element>
    bool sequence(char close, Element element) {
        ++i_;
        skip();
        // Only here may the closing character come without an element before it; after a comma an
        // element is required, so "[1,]" fails.
        if (i_ < t_.size() && t_[i_] == close) return ++i_, true;
        for (;;) {
            skip();
            if (!element()) return false;
            skip();
            if (i_ >= t_.size()) return false;
            const char c = t_[i_++];
            if (c == close) return true;
            if (c != ',') return false;
        }
    }
    bool array(Json& out, int depth) {
        return sequence(']', [&] {
            out.items.emplace_back();
            // The reference stays valid during the recursion, which adds to the child's items and
            // not to out.items.
            return value(out.items.back(), depth + 1);
        });
    }
    bool object(Json& out, int depth) {
        return sequence('}', [&] {
            std::string key;
            if (i_ >= t_.size() || t_[i_] != '"' || !string(key)) return false;
            skip();
            if (i_ >= t_.size() || t_[i_++] != ':') return false;
            skip();
            Json member;
            // emplace reports false for a key already present, so a duplicate key fails the whole
            // parse.
            return value(member, depth + 1) && out.members.emplace(key, member).second;
        });
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

}  // namespace

// A missing key gives a shared default Json and inserts nothing, so lookups can be chained, as in
// v["a"]["b"], without a check between them.
const Json& Json::operator[](const std::string& key) const {
    static const Json none;
    const auto found = members.find(key);
    return found == members.end() ? none : found->second;
}

std::optional<Json> parseJson(std::string_view text) {
    Json value;
    if (!Reader(text).document(value)) return std::nullopt;
    return value;
}

}  // namespace tolvarine::testing
