#pragma once

#include "diff/file_diff.h"

#include <cstdint>
#include <git2/diff.h>
#include <git2/types.h>
#include <vector>

namespace git_client {

struct RepositorySnapshot;
struct LoadedSnapshot;
class FileDiffTable;
enum class DiffSide : uint8_t;

// Every file of a libgit2 diff, parsed, with the new/deleted flags its delta adds.
std::vector<FileDiff> parse_diff_files(git_diff* diff);

// The same files, but a modified or deleted regular file (mode 100644 on both sides) is
// compared from its two contents alone: its blob, and its working-tree bytes on the unstaged
// side or its new blob on the staged side. That skips libgit2's per-file attribute lookups;
// every other file is printed by libgit2. Equal to parse_diff_files only where
// attributes_cannot_apply holds. `diff` was made in `repository`.
std::vector<FileDiff> parse_diff_files_from_contents(git_repository* repository, git_diff* diff,
                                                     DiffSide side);

// Stores parsed files in `table` under (raw path, side) and copies their line counts into the
// snapshot's entries, as build_file_diffs does.
void add_file_diffs(std::vector<FileDiff> files, DiffSide side, RepositorySnapshot& snapshot,
                    FileDiffTable& table);

// Parses every file of `diff`, made in `repository`, into the loaded snapshot's table under
// (raw path, side) and copies each file's added and removed line counts into the snapshot's
// first entry with exactly that path: in the staged list for the staged side, else in the
// unstaged list, else in the untracked list. A renamed entry keeps 0 and 0: its diff is filed
// under the new name.
void build_file_diffs(git_repository* repository, git_diff* diff, DiffSide side,
                      LoadedSnapshot& snapshot);

} // namespace git_client
