/*
 * Computes SHA-1 over a whole buffer in one call. sha1 feeds every full 64-byte block to compress,
 * then builds the padded tail in a local buffer and compresses one or two more blocks. compress
 * updates the five-word chaining state. The digest is that state written out big-endian.
 */
#include "base/sha1.h"

#include <cstring>

namespace git_client {

namespace {

uint32_t rotate_left(uint32_t value, int bits)
{
    return value << bits | value >> (32 - bits);
}

// Expands the block's 16 big-endian words to 80 and mixes them in over four groups of 20 steps,
// each group with its own function and constant; the working copy is then added back into state.
void compress(uint32_t state[5], unsigned char const block[64])
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
               uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 80; ++i)
        w[i] = rotate_left(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f = 0;
        uint32_t k = 0;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        uint32_t const next = rotate_left(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotate_left(b, 30);
        b = a;
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

std::array<uint8_t, 20> sha1(std::string_view bytes)
{
    uint32_t state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    auto const* data = reinterpret_cast<unsigned char const*>(bytes.data());
    // Rounds the size down to a multiple of 64. For 150 bytes, whole is 128, so two blocks are
    // compressed here and 22 bytes go to the tail.
    size_t const whole = bytes.size() / 64 * 64;
    for (size_t at = 0; at < whole; at += 64)
        compress(state, data + at);
    // The last block(s): the rest, a 1 bit, zeros and the length in bits.
    unsigned char tail[128] = {};
    size_t const rest = bytes.size() - whole;
    std::memcpy(tail, data + whole, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8-byte bit length fit after the rest only when rest is at most 55.
    // With rest 22, one block is enough; with rest 60, the padding spills into a second block.
    size_t const tail_size = rest < 56 ? 64 : 128;
    uint64_t const bits = uint64_t(bytes.size()) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tail_size - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    compress(state, tail);
    if (tail_size == 128)
        compress(state, tail + 64);
    std::array<uint8_t, 20> digest{};
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(state[i] >> (24 - 8 * j));
    }
    return digest;
}

} // namespace git_client
