#pragma once

#include <optional>
#include <string_view>

namespace git_client {

// The commit ids (20 bytes each, ascending) that the commit-graph file `file` lists, when its
// structure is sound: the header and chunks of the first form of git's graph file (the one
// libgit2 reads), each chunk inside the file, in order and of the length its count asks; the
// fan-out ascending and agreeing with the ids; every parent index, in the commit records and in
// the extra edge list, naming a commit of the graph; every extra edge list ending inside its
// chunk; and no commit its own ancestor. None otherwise. The checksum is left to libgit2, and
// a sound graph may still be wrong (a commit recorded with other parents than it has).
std::optional<std::string_view> sound_commit_graph_ids(std::string_view file);

} // namespace git_client
