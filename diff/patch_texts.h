#pragma once

#include <git2/diff.h>
#include <git2/patch.h>
#include <map>
#include <string>

namespace git_client {

// Renders a libgit2 diff in patch format: one unified-diff text per file, keyed by the exact
// bytes of its path (the new side's, else the old side's) so that two names that look alike
// stay apart; the texts are UTF-8 with invalid bytes replaced. A rendering error ends the
// collection quietly; whatever was gathered before it is returned.
std::map<std::string, std::string> collect_patch_texts(git_diff* diff);

// Renders one patch as collect_patch_texts renders each file of a diff, appending its text to
// the entry of its path in `texts`. False when rendering fails (the text may then be partial).
bool append_patch_text(git_patch* patch, std::map<std::string, std::string>& texts);

// The path a delta is filed under, as the exact bytes libgit2 holds: its new file's path,
// else its old file's. Empty when the delta names no path.
std::string delta_path(git_diff_delta const& delta);

} // namespace git_client
