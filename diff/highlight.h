#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace git_client {

enum class TokenKind : uint8_t {
    Plain = 0,
    Keyword = 1,
    String = 2,
    Comment = 3,
    Number = 4,
    Type = 5,
    Punctuation = 6,
};

// One coloured piece of a line. The texts of a line's tokens, joined, give the line back.
struct Token {
    std::string text;
    TokenKind kind = TokenKind::Plain;

    bool operator==(Token const&) const = default;
};

// The language name for a file: "rust", "toml", "markdown", "json", "js", "python", "c",
// "shell", "yaml" or "text", chosen by the text after the path's last '.' (case-sensitive).
std::string_view language_for_path(std::string_view path);

// Splits one line into tokens. Works on this line alone: nothing spanning lines (block
// comments, multi-line strings) is recognised. Unknown languages use the general rules.
std::vector<Token> highlight_line(std::string_view text, std::string_view language);

} // namespace git_client
