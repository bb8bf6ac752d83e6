#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git_client {

// The commit ids (20 bytes each, ascending) that the commit-graph file `file` lists, when its
// structure is sound: the header and chunks of the first form of git's graph file (the one
// libgit2 reads), each chunk inside the file, in order and of the length its count asks; the
// fan-out ascending and agreeing with the ids; every parent index, in the commit records and in
// the extra edge list, naming a commit of the graph; every extra edge list ending inside its
// chunk; and no commit its own ancestor. None otherwise. The checksum is left to libgit2, and
// a sound graph may still be wrong (a commit recorded with other parents than it has).
// git's changed-path filters (BIDX and BDAT) may be there too: libgit2 skips them.
std::optional<std::string_view> sound_commit_graph_ids(std::string_view file);

// The parts of a commit-graph file, pointing into it.
struct CommitGraphParts {
    size_t count = 0;
    std::string_view fanout;
    // The commit ids, 20 bytes each, ascending.
    std::string_view ids;
    // Each commit's record: its tree's id, two parent positions, the generation and the time.
    std::string_view records;
    std::string_view edges;
    // git's changed-path filters: the end of each commit's filter in `filter_data`, and the
    // settings and filters (both empty when the file has none). Not checked here.
    std::string_view filter_index;
    std::string_view filter_data;
    // Every chunk in the file's order: its id and body.
    std::vector<std::pair<std::string_view, std::string_view>> chunks;
};

// The parts of `file` when its structure is sound, as sound_commit_graph_ids checks it.
std::optional<CommitGraphParts> sound_commit_graph_parts(std::string_view file);

// A commit-graph file of `chunks` (ids of 4 bytes and bodies), in that order, with git's
// header, chunk table and SHA-1 checksum.
std::string
seal_commit_graph(std::span<std::pair<std::string_view, std::string_view> const> chunks);

// The graph of `parts` sealed again with `filter_index` and `filter_data` as its changed-path
// filter chunks (BIDX and BDAT, last), in place of any it had.
std::string seal_with_changed_path_filters(CommitGraphParts const& parts,
                                           std::string_view filter_index,
                                           std::string_view filter_data);

} // namespace git_client
