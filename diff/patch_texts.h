#pragma once

#include <git2/diff.h>
#include <map>
#include <string>

namespace git_client {

// Renders a libgit2 diff in patch format: one unified-diff text per file, keyed by the exact
// bytes of its path (the new side's, else the old side's) so that two names that look alike
// stay apart; the texts are UTF-8 with invalid bytes replaced. A rendering error ends the
// collection quietly; whatever was gathered before it is returned.
std::map<std::string, std::string> collect_patch_texts(git_diff* diff);

// The path a delta is filed under, as the exact bytes libgit2 holds: its new file's path,
// else its old file's. Empty when the delta names no path.
std::string delta_path(git_diff_delta const& delta);

} // namespace git_client
