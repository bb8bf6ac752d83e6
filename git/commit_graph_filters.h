#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <git2/oid.h>

namespace git_client {

// The changed-path filters of a commit-graph file (changed_path_filter.h), by commit id.
class CommitGraphFilters {
  public:
    // The filters of the graph file `file`; none when it cannot be read, its checksum or
    // structure is wrong, or it has no filters in the form this program writes (version 1,
    // 7 hashes, 10 bits per path).
    static std::optional<CommitGraphFilters> read(std::filesystem::path const& file);

    // The same from the bytes of a graph file.
    static std::optional<CommitGraphFilters> from_bytes(std::string bytes);

    // The filter of the commit `id`; empty when the graph does not hold the commit (an empty
    // filter says "maybe" to every path).
    std::string_view filter_of(git_oid const& id) const;

    size_t size() const { return m_count; }

  private:
    CommitGraphFilters() = default;

    std::string m_bytes;
    size_t m_count = 0;
    // Offsets into m_bytes.
    size_t m_ids = 0;
    size_t m_index = 0;
    size_t m_filters = 0;
    size_t m_filters_size = 0;
};

} // namespace git_client
