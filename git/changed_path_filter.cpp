/*
 * Builds and queries version 1 changed-path Bloom filters. changed_path_murmur3 hashes a path
 * twice with fixed seeds, and ChangedPathKey derives the seven bit positions from those two
 * hashes. make_changed_path_filter sizes a filter from the number of distinct paths and folders,
 * then sets their bits. changed_path_filter_may_contain answers "maybe" only when every bit of a
 * key is set.
 */
#include "git/changed_path_filter.h"

#include <unordered_set>

namespace git_client {

namespace {

constexpr uint32_t seed0 = 0x293ae76f;
constexpr uint32_t seed1 = 0x7e646e2c;
constexpr size_t bits_per_word = 8;

uint32_t rotate_left(uint32_t value, int bits)
{
    return value << bits | value >> (32 - bits);
}

// A byte as git's version 1 filters read it: through a signed char.
uint32_t signed_byte(char byte)
{
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte)));
}

// Sets bit (hash mod bit count), counting bits from the low end of each byte. For example, a
// 3-byte filter has 24 bits, so a hash of 100 sets bit 4 of byte 0.
void add_key(std::string& filter, ChangedPathKey const& key)
{
    uint64_t const bits = uint64_t(filter.size()) * bits_per_word;
    for (uint32_t hash : key.hashes) {
        uint64_t const bit = hash % bits;
        filter[bit / bits_per_word] =
            static_cast<char>(static_cast<unsigned char>(filter[bit / bits_per_word]) |
                              (1u << (bit % bits_per_word)));
    }
}

} // namespace

uint32_t changed_path_murmur3(uint32_t seed, std::string_view data)
{
    constexpr uint32_t c1 = 0xcc9e2d51;
    constexpr uint32_t c2 = 0x1b873593;
    size_t const blocks = data.size() / 4;
    for (size_t i = 0; i < blocks; ++i) {
        // Four bytes are combined little-endian. Because each byte is sign-extended, a byte of
        // 0x80 or more ORs ones into the bits of the bytes above it.
        uint32_t k = signed_byte(data[4 * i]) | signed_byte(data[4 * i + 1]) << 8 |
                     signed_byte(data[4 * i + 2]) << 16 | signed_byte(data[4 * i + 3]) << 24;
        k *= c1;
        k = rotate_left(k, 15);
        k *= c2;
        seed ^= k;
        seed = rotate_left(seed, 13) * 5 + 0xe6546b64;
    }
    std::string_view const tail = data.substr(blocks * 4);
    uint32_t k1 = 0;
    // One to three leftover bytes are mixed in; the fallthrough lets a longer tail add its higher
    // bytes before the lower ones.
    switch (tail.size()) {
    case 3:
        k1 ^= signed_byte(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k1 ^= signed_byte(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k1 ^= signed_byte(tail[0]);
        k1 *= c1;
        k1 = rotate_left(k1, 15);
        k1 *= c2;
        seed ^= k1;
        break;
    default:
        break;
    }
    // Folds in the total length, then applies the final mixing steps.
    seed ^= static_cast<uint32_t>(data.size());
    seed ^= seed >> 16;
    seed *= 0x85ebca6b;
    seed ^= seed >> 13;
    seed *= 0xc2b2ae35;
    seed ^= seed >> 16;
    return seed;
}

ChangedPathKey::ChangedPathKey(std::string_view path)
{
    uint32_t const hash0 = changed_path_murmur3(seed0, path);
    uint32_t const hash1 = changed_path_murmur3(seed1, path);
    // Double hashing: hash i is hash0 + i × hash1, wrapping modulo 2^32.
    for (uint32_t i = 0; i < changed_path_filter_hashes; ++i)
        hashes[i] = hash0 + i * hash1;
}

std::string make_changed_path_filter(std::span<std::string const> changed, bool more_than_max)
{
    // A single 0xff byte has all eight bits set, so every key tests as "maybe".
    if (more_than_max || changed.size() > changed_path_filter_max_paths)
        return std::string(1, '\xff');
    // Each file and each folder above it, once: the filter's size follows their number.
    std::unordered_set<std::string_view> paths;
    for (std::string const& file : changed) {
        std::string_view path = file;
        // For "a/b/c.txt" this inserts "a/b/c.txt", "a/b" and "a". A path already present means
        // its folders are too, so the walk stops there. The views point into `changed`, which
        // outlives the set.
        while (!path.empty()) {
            if (!paths.insert(path).second)
                break;
            size_t const slash = path.rfind('/');
            path = path.substr(0, slash == std::string_view::npos ? 0 : slash);
        }
    }
    // Rounds up to whole bytes: 3 paths × 10 bits = 30 bits gives 4 bytes. No paths gives one zero
    // byte, which answers "no" for every key.
    size_t const size =
        (paths.size() * changed_path_filter_bits_per_entry + bits_per_word - 1) / bits_per_word;
    std::string filter(std::max<size_t>(size, 1), '\0');
    for (std::string_view path : paths)
        add_key(filter, ChangedPathKey(path));
    return filter;
}

bool changed_path_filter_may_contain(std::string_view filter, ChangedPathKey const& key)
{
    if (filter.empty())
        return true;
    uint64_t const bits = uint64_t(filter.size()) * bits_per_word;
    for (uint32_t hash : key.hashes) {
        // Any clear bit proves the path is absent; all bits set only means "maybe".
        uint64_t const bit = hash % bits;
        if (!(static_cast<unsigned char>(filter[bit / bits_per_word]) &
              (1u << (bit % bits_per_word))))
            return false;
    }
    return true;
}

} // namespace git_client
