#pragma once

#include "diff/file_diff.h"
#include "git/snapshot.h"

#include <string_view>

namespace git_client {

// The built-in demonstration repository: a small graphics-renderer project with staged,
// unstaged and untracked changes, a short history with a merge, branches, tags, stashes and
// remotes. Pure: nothing is read from disk, and every call returns the same content.
LoadedSnapshot build_sample_repository();

// Parses one of the demonstration repository's hand-written patch texts.
FileDiff sample_file_diff(std::string_view path, std::string_view text);

} // namespace git_client
