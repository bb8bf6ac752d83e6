#pragma once

#include <git2/diff.h>
#include <map>
#include <string>

namespace git_client {

// Renders a libgit2 diff in patch format: one unified-diff text per file path (the new
// side's path, else the old side's), UTF-8 with invalid bytes replaced. A rendering error
// ends the collection quietly; whatever was gathered before it is returned.
std::map<std::string, std::string> collect_patch_texts(git_diff* diff);

// The path a delta is filed under: its new file's path, else its old file's, as UTF-8 with
// invalid bytes replaced. Empty when the delta names no path.
std::string delta_path(git_diff_delta const& delta);

} // namespace git_client
