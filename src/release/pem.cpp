#include "release/pem.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/hex.h"
#include "base/text.h"

namespace tolvarine {
namespace {

constexpr std::string_view Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t LineWidth = 64;

// The block's lines, each without its line end; false when a line holds a CR of its own.
bool splitLines(std::string_view text, std::vector<std::string_view>& lines) {
    return forEachLine(text, LineRules{.refuseLoneCr = true}, [&](const TextLine& line) {
        lines.push_back(line.text);
        return true;
    });
}

// The base64 body as one text, when every line but the last is full and the last is not empty.
std::optional<std::string> joinedBody(const std::vector<std::string_view>& lines) {
    std::string body;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const bool last = i + 2 == lines.size();
        if (lines[i].empty() || lines[i].size() > LineWidth ||
            (!last && lines[i].size() != LineWidth))
            return std::nullopt;
        body += lines[i];
    }
    return body;
}

// Canonical base64 only, so that a key has one text: whole quads, '=' at the end alone, and
// the bits a short last quad does not use all zero.
std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    std::string out;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const std::size_t value = Alphabet.find(text[i]);
        if (value == std::string_view::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) out.append({static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
                                    static_cast<char>(bits)});
    }
    if (padding == 2 && (bits & 0x0F) == 0) out += static_cast<char>(bits >> 4);
    else if (padding == 1 && (bits & 0x03) == 0)
        out.append({static_cast<char>(bits >> 10), static_cast<char>(bits >> 2)});
    else if (padding != 0) return std::nullopt;
    return out;
}

std::string encodeBase64(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 3; ++k)
            bits = (bits << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? Alphabet[(bits >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

}  // namespace

std::optional<std::string> publicKeyDer(std::string_view pem) {
    std::vector<std::string_view> lines;
    if (!splitLines(pem, lines) || lines.size() < 3 || lines.front() != PemBeginLine ||
        lines.back() != PemEndLine)
        return std::nullopt;
    const std::optional<std::string> body = joinedBody(lines);
    return body ? decodeBase64(*body) : std::nullopt;
}

std::string publicKeyPem(std::string_view der) {
    const std::string body = encodeBase64(der);
    std::string pem = std::string(PemBeginLine) + "\n";
    for (std::size_t i = 0; i < body.size(); i += LineWidth)
        pem.append(body, i, LineWidth).append("\n");
    return pem.append(PemEndLine).append("\n");
}

std::optional<std::string> keyId(System& system, std::string_view der) {
    const std::unique_ptr<Sha256> hash = system.createSha256();
    unsigned char digest[32];
    if (!hash || !hash->update(reinterpret_cast<const unsigned char*>(der.data()), der.size()) ||
        !hash->finish(digest))
        return std::nullopt;
    return hexText(digest, sizeof digest);
}

}  // namespace tolvarine
