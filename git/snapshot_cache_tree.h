#pragma once

#include <git2/types.h>
#include <optional>
#include <string>
#include <vector>

namespace git_client {

// The paths where the index may differ from HEAD's tree, found by comparing HEAD's tree ids
// with the tree ids that the index file caches for its directories (its "TREE" extension).
// A diff from HEAD to the index limited to these paths (literal paths; a directory, written
// with a trailing "/", stands for everything under it) has exactly the deltas of the full diff. An
// empty list means the index matches HEAD. nullopt when the cache cannot be trusted or read: diff
// everything then.
std::optional<std::vector<std::string>> staged_candidate_paths(git_index* index,
                                                               git_tree* head_tree);

} // namespace git_client
