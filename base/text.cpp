/*
 * Scans text for two checks. is_blank steps over ASCII white space byte by byte and decodes
 * anything else as UTF-8. json_nesting_exceeds counts opening brackets outside string literals.
 */
#include "base/text.h"

#include "base/utf8.h"

namespace git_client {

bool is_blank(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        if (is_ascii_space(text[at])) {
            ++at;
            continue;
        }
        char32_t code;
        size_t length = decode_utf8(text, at, code);
        // An invalid byte decodes as U+FFFD, which is not white space.
        if (!is_unicode_white_space(code))
            return false;
        at += length;
    }
    return true;
}

bool json_nesting_exceeds(std::string_view text, size_t max_depth)
{
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > max_depth)
                return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return false;
}

} // namespace git_client
