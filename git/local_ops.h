#pragma once

#include "base/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace git_client {

struct ShownHunk;

// Local operations that change a repository. Each opens its own handle by discovery from
// `repo_path`, does its work and releases everything. File paths are repository-relative
// with "/" separators. Failures carry the step's context message with libgit2's error as the
// cause. Every index write keeps git's rule for racily clean entries (git/index_writer.h).
// A path where the working tree holds a named pipe, socket or device is refused with
// WorkTreeFileError::NotAFile before anything opens it.

enum class HunkTarget : uint8_t {
    Stage = 0,
    Unstage = 1,
};

[[nodiscard]] Result<void> stage_file(std::string_view repo_path, std::string_view file);
[[nodiscard]] Result<void> unstage_file(std::string_view repo_path, std::string_view file);
// A hunk is named by what the user saw of it (diff/shown_change.h): the hunk of the file's
// current diff (index to working tree for Stage, HEAD to index for Unstage) with the same
// ranges and lines. When the file changed so that there is none, fails with
// ShownChangeError::Changed ("<path> changed since it was shown; nothing was staged"), and
// nothing is written.
[[nodiscard]] Result<void> stage_hunk(std::string_view repo_path, std::string_view file,
                                      ShownHunk const& hunk, HunkTarget target);
[[nodiscard]] Result<void> discard_file(std::string_view repo_path, std::string_view file);
// As stage_hunk, on the index to working tree diff ("…; nothing was discarded").
[[nodiscard]] Result<void> discard_hunk(std::string_view repo_path, std::string_view file,
                                        ShownHunk const& hunk);
[[nodiscard]] Result<void> stage_all(std::string_view repo_path);
[[nodiscard]] Result<void> unstage_all(std::string_view repo_path);

// Checks, without writing anything, what commit() needs before it may run: a message that is
// not blank, a committer identity, and a HEAD that is unborn or resolves to a commit whose
// trees and loose blobs read whole. Fails with the message commit() would give ("empty commit
// message", "no committer identity — set user.name and user.email", "create commit" with the
// reason, which names a damaged object, as its cause).
[[nodiscard]] Result<void> check_commit_ready(std::string_view repo_path, std::string_view message);

// Returns the new commit's short id. The message is stored unchanged; a blank one is refused.
[[nodiscard]] Result<std::string> commit(std::string_view repo_path, std::string_view message);

// Returns the stash commit's short id. A blank message is saved as "WIP".
[[nodiscard]] Result<std::string> stash_save(std::string_view repo_path, std::string_view message);
[[nodiscard]] Result<void> stash_apply(std::string_view repo_path, size_t index);

enum class CheckOut : uint8_t {
    No = 0,
    Yes = 1,
};

[[nodiscard]] Result<void> create_branch(std::string_view repo_path, std::string_view name,
                                         std::optional<std::string_view> start_point,
                                         CheckOut check_out);
// `name` may be any revision: a branch, a remote-tracking branch, a tag or a commit id.
[[nodiscard]] Result<void> checkout_branch(std::string_view repo_path, std::string_view name);
[[nodiscard]] Result<void> delete_branch(std::string_view repo_path, std::string_view name);

} // namespace git_client
