/*
 * Computes SipHash-1-3: one round per 8-byte little-endian word, then three finalisation rounds.
 * The key is mixed into SipHash's four fixed initial words, and the full words are compressed in
 * order. The last word holds the leftover bytes with the low byte of the length on top.
 */
#include "base/siphash.h"

namespace git_client {

namespace {

uint64_t rotl(uint64_t value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

struct SipState {
    uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void compress(uint64_t word)
    {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

uint64_t load_le64(unsigned char const* bytes, size_t count)
{
    uint64_t word = 0;
    for (size_t i = 0; i < count; ++i)
        word |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return word;
}

} // namespace

uint64_t siphash13(std::string_view bytes, uint64_t k0, uint64_t k1)
{
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    auto const* data = reinterpret_cast<unsigned char const*>(bytes.data());
    size_t const full = bytes.size() / 8 * 8;
    for (size_t offset = 0; offset < full; offset += 8)
        s.compress(load_le64(data + offset, 8));
    // For 13 bytes, full is 8, the 5 leftover bytes fill the low bytes and 13 goes into the top
    // byte. An input whose size is a multiple of 8 still gets this word, holding only the length.
    uint64_t last = load_le64(data + full, bytes.size() - full) |
                    (static_cast<uint64_t>(bytes.size() & 0xFF) << 56);
    s.compress(last);
    s.v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

} // namespace git_client
