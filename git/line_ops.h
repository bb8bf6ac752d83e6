#pragma once

#include "base/result.h"
#include "diff/line_selection.h"
#include "git/repository.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace git_client {

// Staging, unstaging and discarding single changed lines of one file. Lines are named as the
// file's diff shows them: a removed line by its old number, an added line by its new number
// (see diff/line_selection.h). The effect is that of "git add -p" with a hand-edited hunk:
// an unselected added line is left out and an unselected removed line stays. A selection may
// cover several hunks. Each call opens its own handle by discovery from `repo_path`.
//
// What the user saw of the lines travels as `shown_digest` (diff/shown_change.h): when given,
// the selected lines of the recomputed diff must have the same texts.
//
// Failures, by their own code (LineOpsError) where a caller may need to tell them apart:
// - a selected number that is not a changed line of the current diff, or selected lines whose
//   texts differ from `shown_digest` (the file changed since its diff was shown):
//   StaleSelection ("<path> changed since it was shown; nothing was staged", "…unstaged",
//   "…discarded", the detail as its cause), and nothing is written;
// - a binary file, a symbolic link or a file in conflict: NotText;
// - an empty selection: NothingSelected;
// - another process holding the index lock: libgit2's GIT_ELOCKED, and nothing is written.
// Other failures carry the step's context message with libgit2's or the system's error.

enum class LineOpsError : uint8_t {
    StaleSelection = 0,
    NotText = 1,
    NothingSelected = 2,
};

// Copies the selected changes of the working tree into the index (index to working tree diff).
[[nodiscard]] Result<void> stage_lines(RepositoryRef repo_path, std::string_view file,
                                       std::span<SelectedLine const> lines,
                                       std::optional<uint64_t> shown_digest = std::nullopt);

// Takes the selected changes out of the index (HEAD to index diff); the working tree stays.
[[nodiscard]] Result<void> unstage_lines(RepositoryRef repo_path, std::string_view file,
                                         std::span<SelectedLine const> lines,
                                         std::optional<uint64_t> shown_digest = std::nullopt);

// Reverts the selected changes in the working tree (index to working tree diff); the index stays.
[[nodiscard]] Result<void> discard_lines(RepositoryRef repo_path, std::string_view file,
                                         std::span<SelectedLine const> lines,
                                         std::optional<uint64_t> shown_digest = std::nullopt);

} // namespace git_client
