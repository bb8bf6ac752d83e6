#pragma once

#include "base/result.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace git_client {

// One difference between two texts by lines, 0-based: lines [old_start, old_start + old_count)
// of the old text became lines [new_start, new_start + new_count) of the new one.
struct LineHunk {
    size_t old_start = 0;
    size_t old_count = 0;
    size_t new_start = 0;
    size_t new_count = 0;

    bool operator==(LineHunk const&) const = default;
};

// The differences between `old_text` and `new_text` as `git blame` finds them: the common end
// trimmed first by whole 1024-byte blocks as git does before every diff without context, then
// xdiff's Myers diff with the indent heuristic, every change a hunk of its own. With
// `ignore_whitespace`, lines that differ in white space only are equal (`git blame -w`).
// Fails with libgit2's error.
[[nodiscard]] Result<std::vector<LineHunk>>
line_hunks(std::string_view old_text, std::string_view new_text, bool ignore_whitespace);

} // namespace git_client
