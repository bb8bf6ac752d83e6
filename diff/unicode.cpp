/*
 * Answers Unicode property questions: ASCII code points by plain comparisons, all others by binary
 * search in sorted tables of inclusive ranges.
 */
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
    // Only the range before the first one starting above c can hold c, and it does if c is not
    // past its last; the tables must be sorted by first.
    return it != std::begin(ranges) && c <= std::prev(it)->last;
}

} // namespace

bool is_unicode_alphabetic(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return in_ranges(alphabetic, c);
}

bool is_unicode_numeric(char32_t c)
{
    if (c < 0x80)
        return c >= '0' && c <= '9';
    return in_ranges(numeric, c);
}

bool is_unicode_uppercase(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z';
    return in_ranges(uppercase, c);
}

} // namespace git_client
