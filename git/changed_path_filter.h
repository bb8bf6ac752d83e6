#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace git_client {

// git's changed-path Bloom filters (`git commit-graph write --changed-paths`, version 1): one
// filter per commit holding each path its first parent's tree (the empty tree for a root
// commit) differs at, files and every folder leading to them, so that "this commit did not
// change p" is known without reading a tree.
//
// The settings are git's defaults, written into the BDAT chunk's header.
inline constexpr uint32_t changed_path_filter_version = 1;
inline constexpr uint32_t changed_path_filter_hashes = 7;
inline constexpr uint32_t changed_path_filter_bits_per_entry = 10;
// A commit that changes more files than this gets a filter that answers "maybe" for every
// path (one byte of all ones), as git writes it.
inline constexpr size_t changed_path_filter_max_paths = 512;

// git's murmur3 as version 1 filters use it: the bytes taken as signed chars, so that a byte
// of 0x80 or more counts as its sign-extended value (git on the platforms with a signed char).
uint32_t changed_path_murmur3(uint32_t seed, std::string_view data);

// The hashes of one path, computed once for testing many filters.
struct ChangedPathKey {
    std::array<uint32_t, changed_path_filter_hashes> hashes{};

    explicit ChangedPathKey(std::string_view path);
};

// The filter of a commit whose first-parent diff changed the files `changed` (full paths, no
// leading or trailing slash). `more_than_max` says the diff found more than
// changed_path_filter_max_paths files (`changed` may then be partial): the filter says
// "maybe" for everything. No change at all gives the one-byte empty filter.
std::string make_changed_path_filter(std::span<std::string const> changed, bool more_than_max);

// Whether `filter` may hold the path of `key`: false means the commit surely left that path as
// its first parent had it. An empty filter (none stored) says "maybe".
bool changed_path_filter_may_contain(std::string_view filter, ChangedPathKey const& key);

} // namespace git_client
