/*
 * Converts bytes to and from lowercase hexadecimal, two digits per byte with the high nibble
 * first.
 */
#include "base/hex.h"

namespace git_client {

namespace {

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Uppercase digits give -1, so parse_hex_bytes accepts only the lowercase form that hex_bytes
    // writes.
    return -1;
}

} // namespace

std::string hex_bytes(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        auto byte = static_cast<unsigned char>(ch);
        // The high four bits pick the first digit, so the byte 0x6d gives '6' and then 'd'.
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    return hex;
}

std::optional<std::string> parse_hex_bytes(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = digit_value(hex[i]);
        int low = digit_value(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The pair "6d" gives 6 << 4 | 13 = 109, which is the byte 'm'.
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return bytes;
}

} // namespace git_client
