/*
 * Checks that hex_bytes writes each byte as two lowercase digits and that parse_hex_bytes reverses
 * it. Odd lengths, upper case, non-hex characters, white space and prefixes must be refused.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

namespace git_client {
namespace {

TEST(Hex, EveryByteRoundTripsAsTwoLowercaseDigits)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    std::string const hex = hex_bytes(all);
    ASSERT_EQ(hex.size(), 512u);
    EXPECT_EQ(hex.substr(0, 6), "000102");
    EXPECT_EQ(hex.substr(506), "fdfeff");
    EXPECT_EQ(parse_hex_bytes(hex), all);
    EXPECT_EQ(hex_bytes("a\xff.txt"), "61ff2e747874");
}

TEST(Hex, MalformedTextIsRefused)
{
    for (char const* bad : {"6", "6g", "6D", " 6d", "6d\n", "0x6d"})
        EXPECT_EQ(parse_hex_bytes(bad), std::nullopt) << '"' << bad << '"';
    // Empty text parses to an empty byte string, not to failure.
    EXPECT_EQ(parse_hex_bytes(""), std::string());
}

} // namespace
} // namespace git_client
