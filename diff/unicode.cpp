#include "diff/unicode.h"

#include <algorithm>
#include <iterator>

namespace git_client {

namespace {

struct CodepointRange {
    char32_t first;
    char32_t last;
};

#include "diff/unicode_tables.inc"

template<size_t N> bool in_ranges(CodepointRange const (&ranges)[N], char32_t c)
{
    auto it =
        std::upper_bound(std::begin(ranges), std::end(ranges), c,
                         [](char32_t value, CodepointRange const& r) { return value < r.first; });
    return it != std::begin(ranges) && c <= std::prev(it)->last;
}

} // namespace

bool is_unicode_alphabetic(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return in_ranges(k_alphabetic, c);
}

bool is_unicode_numeric(char32_t c)
{
    if (c < 0x80)
        return c >= '0' && c <= '9';
    return in_ranges(k_numeric, c);
}

bool is_unicode_uppercase(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z';
    return in_ranges(k_uppercase, c);
}

size_t decode_utf8(std::string_view text, size_t offset, char32_t& out)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[offset + k]); };
    unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    size_t length;
    char32_t value;
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        low = b0 == 0xE0 ? 0xA0 : 0x80;
        high = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        low = b0 == 0xF0 ? 0x90 : 0x80;
        high = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        out = 0xFFFD;
        return 1;
    }
    if (offset + length > text.size()) {
        out = 0xFFFD;
        return 1;
    }
    for (size_t k = 1; k < length; ++k) {
        unsigned char b = byte(k);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) {
            out = 0xFFFD;
            return 1;
        }
        value = (value << 6) | (b & 0x3F);
    }
    out = value;
    return length;
}

} // namespace git_client
