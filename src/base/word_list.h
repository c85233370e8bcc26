#pragma once
// An enum and its words written once, as one list, so that no entry can drift from its word:
//
//   #define TOLVARINE_PHASES(X) X(Prepared, "prepared") X(RolledBack, "rolled_back")
//   enum class Phase : std::uint8_t { TOLVARINE_PHASES(TOLVARINE_ENUM_VALUE) };
//   inline constexpr auto PhaseWords = TOLVARINE_WORD_ARRAY(TOLVARINE_PHASES);
//
// and then wordOf(PhaseWords, phase) and valueOfWord<Phase>(PhaseWords, word). A list entry may
// carry further columns for its own tables (X(name, word, more...)); these macros take the first two.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

/// One enumerator of a word list.
#define TOLVARINE_ENUM_VALUE(name, word, ...) name,
/// One word of a word list, in the enum's order.
#define TOLVARINE_ENUM_WORD(name, word, ...) std::string_view{word},
/// The words of a list, indexed by the enum's value.
#define TOLVARINE_WORD_ARRAY(list) std::array{list(TOLVARINE_ENUM_WORD)}
/// One word of a word list as a constant named after its enumerator, for a namespace of them.
#define TOLVARINE_WORD_CONSTANT(name, word, ...) inline constexpr std::string_view name{word};

namespace tolvarine {

/// The word of `value` in a table made by TOLVARINE_WORD_ARRAY for its enum (or in any table made
/// from the list, whatever its entries).
template <typename Enum, typename Word, std::size_t N>
constexpr Word wordOf(const std::array<Word, N>& words, Enum value) {
    return words[static_cast<std::size_t>(value)];
}

/// The value whose word is `word`, when there is one.
template <typename Enum, std::size_t N>
constexpr std::optional<Enum> valueOfWord(const std::array<std::string_view, N>& words,
                                          std::string_view word) {
    for (std::size_t i = 0; i < N; ++i) {
        if (words[i] == word) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

}  // namespace tolvarine
