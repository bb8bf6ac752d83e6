#pragma once

// Helpers the local operations (git/staging_ops.h, discard_ops.h, commit_ops.h, stash_ops.h and
// branch_ops.h) share; not for use outside them. What every local operation does: it opens its
// own handle by discovery from `repo_path`, does its work and releases everything. File paths
// are repository-relative with "/" separators. Failures carry the step's context message with
// libgit2's error as the cause. Every index write keeps git's rule for racily clean entries
// (git/index_writer.h).

#include "base/result.h"
#include "git2/git2.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace git_client {

struct ShownHunk;

inline std::string text(std::string_view s)
{
    return std::string(s);
}

inline git_object const* as_object(git_commit const* commit)
{
    return reinterpret_cast<git_object const*>(commit);
}

inline git_strarray single_path(char*& path)
{
    return git_strarray{&path, 1};
}

// HEAD peeled to a commit; none on an unborn branch (no commits yet). A HEAD that exists but
// does not resolve (a garbage reference, a missing or damaged commit) is an error: treating
// it as "no commits" would let the callers drop the index or the history.
[[nodiscard]] Result<std::optional<CommitPtr>> head_commit(git_repository* repo);

// The working-tree path of `file`, or nothing for a bare repository.
std::optional<std::string> work_tree_path(git_repository* repo, std::string_view file);
bool exists_in_work_tree(git_repository* repo, std::string_view file);
bool is_untracked(git_repository* repo, std::string const& file);

// Diff options for the one file `path` (kept alive by the caller), with three lines of context.
git_diff_options file_diff_options(char*& path);

// libgit2 writes the working tree first and finds the index locked only when it writes the
// index at the end, leaving files changed while HEAD and the index stay behind. Operations
// that write both refuse up front while another process holds the lock.
[[nodiscard]] Result<void> ensure_index_unlocked(git_repository* repo, std::string const& context);

// Whether a diff runs the way the window shows it or reversed, as a hunk is applied to take
// it back out.
enum class DiffDirection : uint8_t {
    AsShown = 0,
    Reversed = 1,
};

// Where the hunk the user saw is in `diff`, or the refusal that writes nothing when the file
// changed since; `nothing_done` ends that refusal's text ("staged", "discarded").
[[nodiscard]] Result<size_t> locate_shown_hunk(git_diff* diff, std::string const& file,
                                               ShownHunk const& shown, DiffDirection direction,
                                               char const* nothing_done);

// Applies only hunk `n` of `file` in `diff`: the hunk the user saw, found in this same diff
// by locate_shown_hunk, so it is there (libgit2 would take a deleted file out of the index even
// when the delta callback skipped it, so a missing hunk must never reach git_apply).
[[nodiscard]] Result<void> apply_one_hunk(git_repository* repo, git_diff* diff,
                                          git_apply_location_t location, std::string_view file,
                                          size_t n, std::string const& context);

} // namespace git_client
