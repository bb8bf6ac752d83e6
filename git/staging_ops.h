#pragma once

#include "base/result.h"
#include "git/repository.h"

#include <cstdint>
#include <string_view>

namespace git_client {

struct ShownHunk;

// Staging and unstaging, of one file, one hunk or everything. Each is a local operation
// (git/local_op_helpers.h says what they all do). A path where the working tree holds a named
// pipe, socket or device is refused with WorkTreeFileError::NotAFile before anything opens it.

enum class HunkTarget : uint8_t {
    Stage = 0,
    Unstage = 1,
};

[[nodiscard]] Result<void> stage_file(RepositoryRef repo_path, std::string_view file);
[[nodiscard]] Result<void> unstage_file(RepositoryRef repo_path, std::string_view file);
// A hunk is named by what the user saw of it (diff/shown_change.h): the hunk of the file's
// current diff (index to working tree for Stage, HEAD to index for Unstage) with the same
// ranges and lines. When the file changed so that there is none, fails with
// ShownChangeError::Changed ("<path> changed since it was shown; nothing was staged"), and
// nothing is written.
[[nodiscard]] Result<void> stage_hunk(RepositoryRef repo_path, std::string_view file,
                                      ShownHunk const& hunk, HunkTarget target);
[[nodiscard]] Result<void> stage_all(RepositoryRef repo_path);
[[nodiscard]] Result<void> unstage_all(RepositoryRef repo_path);

} // namespace git_client
