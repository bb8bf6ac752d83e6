/*
 * Percent-encodes and decodes URL text byte by byte. in_encode_set decides membership, and each
 * wider set defers to a narrower one by recursion. percent_encode_append writes "%XX" for bytes in
 * the set and copies the rest, and percent_encode wraps it with a fresh string. percent_decode
 * turns back only the well-formed escapes.
 */
#include "url/percent_encoding.h"

#include "url/ascii.h"
#include "url/url.h"

namespace git_client::url {

bool in_encode_set(unsigned char byte, EncodeSet set)
{
    // Bytes below space and above '~' belong to every set, so each case lists only its printable
    // additions.
    if (byte < 0x20 || byte > 0x7E)
        return true;
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return byte == ' ' || byte == '"' || byte == '<' || byte == '>' || byte == '`';
    case EncodeSet::Query:
        return byte == ' ' || byte == '"' || byte == '#' || byte == '<' || byte == '>';
    case EncodeSet::SpecialQuery:
        return byte == '\'' || in_encode_set(byte, EncodeSet::Query);
    case EncodeSet::Path:
        return byte == '?' || byte == '^' || byte == '`' || byte == '{' || byte == '}' ||
               in_encode_set(byte, EncodeSet::Query);
    case EncodeSet::Userinfo:
        return byte == '/' || byte == ':' || byte == ';' || byte == '=' || byte == '@' ||
               (byte >= '[' && byte <= '^') || byte == '|' || in_encode_set(byte, EncodeSet::Path);
    case EncodeSet::Component:
        return (byte >= '$' && byte <= '&') || byte == '+' || byte == ',' ||
               in_encode_set(byte, EncodeSet::Userinfo);
    }
    // Reached only for a value outside the enumerators, which is then treated as encoded.
    return true;
}

void percent_encode_append(std::string& output, std::string_view text, EncodeSet set)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (!in_encode_set(byte, set)) {
            output.push_back(c);
            continue;
        }
        output.push_back('%');
        // High nibble first, then the low one: a space (0x20) becomes "%20".
        output.push_back(digits[byte >> 4]);
        output.push_back(digits[byte & 0xF]);
    }
}

std::string percent_encode(std::string_view text, EncodeSet set)
{
    std::string output;
    output.reserve(text.size());
    percent_encode_append(output, text, set);
    return output;
}

std::string percent_decode(std::string_view text)
{
    std::string output;
    output.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded; "%4" and "%zz" stay as written, and
        // "a%2Fb" gives "a/b".
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
            is_ascii_hex_digit(text[i + 2])) {
            output.push_back(
                static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
            continue;
        }
        output.push_back(text[i]);
    }
    return output;
}

} // namespace git_client::url
