/*
 * Compares sha1 against the known digests of the empty string and of abc, and against the sha1sum
 * command for input lengths around one and two 64-byte blocks.
 */
#include "base/sha1.h"

#include "base/hex.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace git_client {
namespace {

using namespace git_client::testing;

std::string hex_of(std::array<uint8_t, 20> const& digest)
{
    return hex_bytes(std::string_view(reinterpret_cast<char const*>(digest.data()), digest.size()));
}

TEST(Sha1, MatchesTheSha1sumToolAcrossBlockBoundaries)
{
    EXPECT_EQ(hex_of(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hex_of(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The padding takes one more block from 56 bytes on; lengths around 64 and 128 too.
    for (size_t size : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::string bytes;
        for (size_t i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>(i * 37 + 11));
        // sha1sum prints the digest as 40 hex digits before the name, so only the first 40
        // characters are compared.
        auto const tool = run_command({"sha1sum"}, {}, {}, bytes);
        ASSERT_EQ(tool.status, 0);
        EXPECT_EQ(hex_of(sha1(bytes)), tool.out.substr(0, 40)) << size;
    }
}

} // namespace
} // namespace git_client
