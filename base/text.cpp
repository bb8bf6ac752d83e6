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

} // namespace git_client
