/*
 * Decides UTF-8 well-formedness in one place, valid_sequence_length, which all three public
 * functions share. is_valid_utf8 stops at the first invalid sequence. decode_utf8 turns an invalid
 * sequence into U+FFFD of length 1. to_utf8_lossy replaces each maximal invalid prefix with one
 * U+FFFD. The lead byte fixes both the length and the allowed range of the second byte, and that
 * range is how overlongs, surrogates and values past U+10FFFF are refused.
 */
#include "base/utf8.h"

namespace git_client {

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when the bytes there are invalid.
// `maximal` receives how many bytes form the maximal invalid prefix to replace.
size_t valid_sequence_length(std::string_view s, size_t i, size_t& maximal)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    // maximal grows by one for each continuation byte that passes. For example, E2 82 followed by
    // 41 returns 0 with maximal 2.
    maximal = 1;
    if (b0 < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        // E0 needs A0..BF next, which refuses overlong three-byte forms, and ED stops at 9F, which
        // refuses surrogates; F0 and F4 do the same for four-byte forms and the U+10FFFF ceiling.
        if (b0 == 0xE0)
            low = 0xA0;
        if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            low = 0x90;
        if (b0 == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if (i + k >= s.size())
            return 0;
        unsigned char b = byte(i + k);
        unsigned char lo = k == 1 ? low : 0x80;
        unsigned char hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi)
            return 0;
        maximal = k + 1;
    }
    return length;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        size_t maximal;
        size_t n = valid_sequence_length(bytes, i, maximal);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

size_t decode_utf8(std::string_view text, size_t offset, char32_t& out)
{
    size_t maximal;
    size_t length = valid_sequence_length(text, offset, maximal);
    if (length == 0) {
        out = 0xFFFD;
        return 1;
    }
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[offset + k]); };
    // Indexed by length, so the lead byte keeps 7, 5, 4 or 3 payload bits. For example, C3 A9
    // gives 0x03 << 6 | 0x29 = U+00E9.
    static constexpr unsigned char lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t value = byte(0) & lead_mask[length];
    for (size_t k = 1; k < length; ++k)
        value = (value << 6) | (byte(k) & 0x3F);
    out = value;
    return length;
}

std::string to_utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        // Copy runs of ASCII quickly; they are the common case.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            size_t start = i;
            while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
                ++i;
            out.append(bytes.substr(start, i - start));
            continue;
        }
        size_t maximal;
        size_t n = valid_sequence_length(bytes, i, maximal);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += maximal;
            continue;
        }
        out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace git_client
