#pragma once

#include "base/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace git_client {

// Local operations that change a repository. Each opens its own handle by discovery from
// `repo_path`, does its work and releases everything. File paths are repository-relative
// with "/" separators; hunk numbers count from 0 in the file's diff as the snapshot shows it.
// Failures carry the step's context message with libgit2's error as the cause.

enum class HunkTarget : uint8_t {
    Stage = 0,
    Unstage = 1,
};

[[nodiscard]] Result<void> stage_file(std::string_view repo_path, std::string_view file);
[[nodiscard]] Result<void> unstage_file(std::string_view repo_path, std::string_view file);
[[nodiscard]] Result<void> stage_hunk(std::string_view repo_path, std::string_view file,
                                      size_t hunk, HunkTarget target);
[[nodiscard]] Result<void> discard_file(std::string_view repo_path, std::string_view file);
[[nodiscard]] Result<void> discard_hunk(std::string_view repo_path, std::string_view file,
                                        size_t hunk);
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
