#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <git2/oid.h>
#include <git2/types.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git_client {

// A compact copy of what an index held: per entry its path and everything a diff or the
// working-tree pass reads of it (stage, mode, id, flags and the stat data, whose size git
// sets to 0 for a racily clean entry). A reload compares the copy it kept with the index
// written since to learn which paths the new index changed.
class IndexRecord {
  public:
    // The entries of `index` as they are in memory. nullopt where a comparison could miss a
    // change: an entry with a conflict stage, or an index ordered ignoring case. (libgit2
    // refuses to read an index with a split or sparse index's mandatory extensions, so such
    // an index never gets a record.)
    static std::optional<IndexRecord> of(git_index* index);

    // The paths whose entries differ between `older` and `newer`, or that only one of them
    // holds, in order. nullopt when more than `limit` differ.
    static std::optional<std::vector<std::string>>
    changed_paths(IndexRecord const& older, IndexRecord const& newer, size_t limit);

    size_t size() const { return m_entries.size(); }

  private:
    struct Fields {
        std::array<unsigned char, GIT_OID_RAWSZ> id{};
        uint32_t mode = 0;
        uint32_t file_size = 0;
        int32_t mtime_seconds = 0;
        uint32_t mtime_nanoseconds = 0;
        int32_t ctime_seconds = 0;
        uint32_t ctime_nanoseconds = 0;
        uint32_t dev = 0;
        uint32_t ino = 0;
        uint32_t uid = 0;
        uint32_t gid = 0;
        uint16_t flags = 0;
        uint16_t flags_extended = 0;

        bool operator==(Fields const&) const = default;
    };
    struct Entry {
        size_t path_offset = 0;
        size_t path_size = 0;
        Fields fields;
    };

    std::string_view path(Entry const& entry) const
    {
        return std::string_view(m_paths).substr(entry.path_offset, entry.path_size);
    }

    std::vector<Entry> m_entries;
    // Every entry's path, one after the other, so that a copy of a large index costs two
    // allocations instead of one per entry.
    std::string m_paths;
};

} // namespace git_client
