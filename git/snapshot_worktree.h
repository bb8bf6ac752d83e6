#pragma once

#include <cstddef>
#include <git2/types.h>
#include <optional>
#include <string>
#include <vector>

namespace git_client {

// The working-tree paths that may differ from the index: tracked files whose file-system
// data (type, size, times, inode, owner) no longer matches what the index recorded or that
// changed too recently to trust it, tracked directories that are gone, and every name the
// index does not track. A diff from the index to the working tree limited to these paths
// (literal paths; a directory, written with a trailing "/", stands for everything under it,
// and a name that may be a file or a directory is listed both ways) has exactly the deltas
// of the full diff, while libgit2 reads only them. An empty list means nothing changed.
// nullopt when the working tree cannot be read this way: diff everything then.
// From `parallel_from` index entries on, several threads share the work.
std::optional<std::vector<std::string>>
unstaged_candidate_paths(git_repository* repository, git_index* index, size_t parallel_from = 4096);

} // namespace git_client
