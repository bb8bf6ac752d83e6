#pragma once

#include <git2/diff.h>

namespace git_client {

struct RepositorySnapshot;
class FileDiffTable;

// Parses every file of a libgit2 diff into `table` under (path, staged) and copies each
// file's added and removed line counts into the snapshot's first entry for that path: in
// the staged list for a staged diff, else in the unstaged list, else in the untracked list.
void build_file_diffs(git_diff* diff, bool staged, RepositorySnapshot& snapshot,
                      FileDiffTable& table);

} // namespace git_client
