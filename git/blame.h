#pragma once

#include "base/result.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <git2/types.h>

namespace git_client {

// A commit some lines are blamed on, as `git blame --porcelain` describes it.
struct BlameCommit {
    // The full id; forty zeros for lines not committed yet (the working copy).
    std::string id;
    std::string author_name;
    std::string author_email;
    // The author time in seconds since 1970 and its offset from UTC in minutes.
    int64_t author_time = 0;
    int32_t author_offset = 0;
    std::string summary;
    // Where the lines came from one step back ("previous" in --porcelain): the parent and the
    // path the file had there; none for a commit that added the lines with the file.
    std::optional<std::string> previous_commit;
    std::optional<std::string> previous_path;

    bool operator==(BlameCommit const&) const = default;
};

// A run of lines of the blamed file that one commit last changed, in the order git prints
// them: lines [first_line, first_line + count) of the file (1-based) came from lines
// [original_line, …) of `original_path` in `commits[commit]`.
struct BlameBlock {
    size_t first_line = 0;
    size_t count = 0;
    size_t commit = 0;
    size_t original_line = 0;
    std::string original_path;

    bool operator==(BlameBlock const&) const = default;
};

struct Blame {
    // The file's lines as blamed (without their line ends).
    std::vector<std::string> lines;
    // Sorted by first_line, covering every line once; runs of one commit may be split where
    // their original lines are not consecutive (as --porcelain groups them).
    std::vector<BlameBlock> blocks;
    std::vector<BlameCommit> commits;
    // The file is binary (as git decides): no lines and no blocks.
    bool binary = false;
};

struct BlameOptions {
    // The commit whose file is blamed (a hex id); none: the working copy, whose uncommitted
    // lines are blamed on the zero id, as `git blame <path>` does.
    std::optional<std::string> commit;
    // As `git blame -w`: changes in white space alone do not take a line's blame.
    bool ignore_whitespace = false;
};

// Blames `path` (repository-relative, "/"-separated) as `git blame` does with no other
// options: line for line the same attributions as `git blame --porcelain`, following the
// file's renames in its history but not lines moved inside or between files. While it works,
// `found` is handed the commits and the blocks settled so far (each call adds blocks; commits
// are indexed as in the final result), newest changes first, so that a window can show the
// first screen early; `found` returns false to stop. `text`, before any of that, is handed the
// file's lines as they will be blamed, so that a window can show them while the blame runs.
// Fails with a clear text for a path the commit (or the working copy) does not have, a
// submodule, or a commit that does not exist; returns Error "cancelled" soon after `*cancel`
// turns true.
[[nodiscard]] Result<Blame>
blame_file(git_repository* repository, std::string_view path, BlameOptions const& options,
           std::function<bool(std::span<BlameCommit const> commits,
                              std::span<BlameBlock const> blocks)> const& found = {},
           std::atomic<bool> const* cancel = nullptr,
           std::function<void(std::span<std::string const> lines)> const& text = {});

} // namespace git_client
