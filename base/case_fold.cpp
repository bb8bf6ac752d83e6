#include "base/case_fold.h"

#include "base/utf8.h"

namespace git_client {

namespace {

char32_t lower(char32_t c)
{
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 0x20;
    // Latin Extended-A pairs capitals and small letters; the run 0x139–0x148 and 0x179–0x17E
    // start on an odd code point, the rest on an even one.
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F)
            return c;
        if (c == 0x178)
            return 0xFF;
        bool const odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        bool const is_capital = odd_pairs ? (c % 2 == 1) : (c % 2 == 0);
        return is_capital ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return c + 0x20;
    if (c >= 0x410 && c <= 0x42F)
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
        return;
    }
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

} // namespace

std::string fold_case(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char const byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out +=
                byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : static_cast<char>(byte);
            ++i;
            continue;
        }
        char32_t c = 0;
        size_t const length = decode_utf8(text, i, c);
        char32_t const folded = lower(c);
        // Only a changed letter is written anew; everything else, invalid bytes too, is copied.
        if (folded == c)
            out.append(text.substr(i, length));
        else
            append_utf8(out, folded);
        i += length;
    }
    return out;
}

} // namespace git_client
