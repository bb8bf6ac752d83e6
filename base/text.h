#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace git_client {

// ASCII white space as C's isspace() sees it in the "C" locale.
constexpr bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text without leading and trailing ASCII white space.
constexpr std::string_view trim_ascii_space(std::string_view text)
{
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// The pieces of `text` between `separator`s, empty ones included: "a..b" split at '.' gives
// "a", "" and "b", and an empty text gives one empty piece.
inline std::vector<std::string_view> split_at(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        size_t end = text.find(separator);
        pieces.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return pieces;
        text.remove_prefix(end + 1);
    }
}

// Takes the first line off `text` and returns it without its "\n" or "\r\n". A final line
// break leaves `text` empty, so callers that loop while it is not empty see no empty line
// after it.
inline std::string_view take_line(std::string_view& text)
{
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// White space as Unicode's White_Space property has it (ASCII controls 9–13, space, U+0085,
// U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
constexpr bool is_unicode_white_space(char32_t code)
{
    if ((code >= 0x09 && code <= 0x0d) || code == 0x20 || code == 0x85 || code == 0xa0)
        return true;
    if (code == 0x1680 || (code >= 0x2000 && code <= 0x200a))
        return true;
    return code == 0x2028 || code == 0x2029 || code == 0x202f || code == 0x205f || code == 0x3000;
}

// True when JSON text opens more than `max_depth` objects or arrays inside one another. Readers
// that recurse once per level check this first; it looks only at brackets outside strings, so
// text that is not JSON at all gives a cheap answer too.
bool json_nesting_exceeds(std::string_view text, size_t max_depth);

// True when the text holds nothing but white space, ASCII or Unicode (a message of no-break
// spaces is as empty as one of blanks). Invalid UTF-8 is not white space.
bool is_blank(std::string_view text);

} // namespace git_client
