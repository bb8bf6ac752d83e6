/*
 * Reads the changed-path filters of a commit-graph file and finds one commit's filter by its id.
 * from_bytes checks the trailing SHA-1 checksum, the graph structure, the filter settings header
 * and every filter end. It then keeps the whole file and only offsets into it, which stay valid
 * when the object and its string are moved. filter_of binary-searches the ascending id table and
 * slices the filter bytes between two neighbouring ends.
 */
#include "git/commit_graph_filters.h"

#include "base/file_io.h"
#include "base/sha1.h"
#include "git/changed_path_filter.h"
#include "git/commit_graph_file.h"

#include <cstring>

namespace git_client {

namespace {

// A graph file larger than this is not read for its filters.
constexpr size_t largest_graph_file = size_t(1) << 30;
constexpr size_t id_size = GIT_OID_RAWSZ;
// The filter data opens with three big-endian 32-bit words: the version, the hash count and the
// bits per entry.
constexpr size_t filter_header_size = 12;

// The big-endian 32-bit value at `at`; the caller must make sure four bytes are there.
uint32_t read_be32(std::string_view bytes, size_t at)
{
    auto byte = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

} // namespace

std::optional<CommitGraphFilters> CommitGraphFilters::read(std::filesystem::path const& file)
{
    auto bytes = read_whole_file(file, largest_graph_file);
    if (bytes.is_error())
        return std::nullopt;
    return from_bytes(bytes.release_value());
}

std::optional<CommitGraphFilters> CommitGraphFilters::from_bytes(std::string bytes)
{
    // A filter that lies would hide commits from a search: the checksum must hold.
    if (bytes.size() < id_size)
        return std::nullopt;
    std::string_view const whole = bytes;
    // The last id_size bytes must be the SHA-1 of everything before them.
    auto const checksum = sha1(whole.substr(0, whole.size() - id_size));
    if (std::memcmp(checksum.data(), whole.data() + whole.size() - id_size, id_size) != 0)
        return std::nullopt;
    auto parts = sound_commit_graph_parts(whole);
    // The index needs one 4-byte end per commit, and the data needs room for at least the settings
    // header.
    if (!parts || parts->filter_index.size() != parts->count * 4 ||
        parts->filter_data.size() < filter_header_size)
        return std::nullopt;
    std::string_view const data = parts->filter_data;
    if (read_be32(data, 0) != changed_path_filter_version ||
        read_be32(data, 4) != changed_path_filter_hashes ||
        read_be32(data, 8) != changed_path_filter_bits_per_entry)
        return std::nullopt;
    // The ends must ascend and stay inside the data.
    uint32_t previous = 0;
    for (size_t i = 0; i < parts->count; ++i) {
        uint32_t const end = read_be32(parts->filter_index, i * 4);
        // The ends count from the first filter byte after the header, so once they pass here
        // filter_of can slice any commit's range without further checks.
        if (end < previous || end > data.size() - filter_header_size)
            return std::nullopt;
        previous = end;
    }
    CommitGraphFilters filters;
    filters.m_count = parts->count;
    filters.m_ids = static_cast<size_t>(parts->ids.data() - whole.data());
    filters.m_index = static_cast<size_t>(parts->filter_index.data() - whole.data());
    filters.m_filters = static_cast<size_t>(data.data() - whole.data()) + filter_header_size;
    filters.m_filters_size = data.size() - filter_header_size;
    filters.m_bytes = std::move(bytes);
    return filters;
}

std::string_view CommitGraphFilters::filter_of(git_oid const& id) const
{
    std::string_view const bytes = m_bytes;
    std::string_view const wanted(reinterpret_cast<char const*>(id.id), id_size);
    size_t low = 0;
    size_t high = m_count;
    while (low < high) {
        size_t const middle = low + (high - low) / 2;
        if (bytes.substr(m_ids + middle * id_size, id_size) < wanted)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == m_count || bytes.substr(m_ids + low * id_size, id_size) != wanted)
        return {};
    // The commit at position i runs from the end of i-1 (0 for the first) to its own end: with
    // ends 5, 5, 12, position 1 has an empty filter and position 2 has bytes 5 to 12.
    size_t const begin = low == 0 ? 0 : read_be32(bytes, m_index + (low - 1) * 4);
    size_t const end = read_be32(bytes, m_index + low * 4);
    return bytes.substr(m_filters + begin, end - begin);
}

} // namespace git_client
