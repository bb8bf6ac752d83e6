#include "git/line_hunks.h"

#include "git2/git2.h"

#include <algorithm>
#include <cstring>

#include <git2.h>

namespace git_client {

namespace {

// git drops the common end of both texts before a diff without context, keeping whole
// 1024-byte blocks but giving back the bytes after the last line break in them, so that the
// texts still end on a line. Where a change could be placed in more than one way, that cut
// decides, so the blame has to cut the same.
void trim_common_tail(std::string_view& a, std::string_view& b)
{
    constexpr size_t block = 1024;
    size_t const smaller = std::min(a.size(), b.size());
    size_t trimmed = 0;
    while (trimmed + block <= smaller &&
           std::memcmp(a.data() + a.size() - trimmed - block, b.data() + b.size() - trimmed - block,
                       block) == 0)
        trimmed += block;
    size_t recovered = 0;
    char const* tail = a.data() + a.size() - trimmed;
    while (recovered < trimmed)
        if (tail[recovered++] == '\n')
            break;
    a = a.substr(0, a.size() - (trimmed - recovered));
    b = b.substr(0, b.size() - (trimmed - recovered));
}

int collect_hunk(git_diff_delta const*, git_diff_hunk const* hunk, void* payload) noexcept
{
    auto& hunks = *static_cast<std::vector<LineHunk>*>(payload);
    // A side without lines names the line before the change, as the hunk header does.
    auto start = [](int first, int count) {
        return static_cast<size_t>(count > 0 ? first - 1 : first);
    };
    hunks.push_back(
        LineHunk{start(hunk->old_start, hunk->old_lines), static_cast<size_t>(hunk->old_lines),
                 start(hunk->new_start, hunk->new_lines), static_cast<size_t>(hunk->new_lines)});
    return 0;
}

} // namespace

Result<std::vector<LineHunk>> line_hunks(std::string_view old_text, std::string_view new_text,
                                         bool ignore_whitespace)
{
    trim_common_tail(old_text, new_text);
    std::vector<LineHunk> hunks;
    if (old_text == new_text)
        return hunks;
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.context_lines = 0;
    options.interhunk_lines = 0;
    // git blame diffs every file as text and with the indent heuristic, diff.indentHeuristic's
    // default.
    options.flags = GIT_DIFF_FORCE_TEXT | GIT_DIFF_INDENT_HEURISTIC;
    if (ignore_whitespace)
        options.flags |= GIT_DIFF_IGNORE_WHITESPACE;
    // libgit2 takes a null buffer for a missing file; an empty text is a file without lines.
    static char const empty[1] = {};
    char const* old_data = old_text.empty() ? empty : old_text.data();
    char const* new_data = new_text.empty() ? empty : new_text.data();
    if (int rc =
            git_diff_buffers(old_data, old_text.size(), nullptr, new_data, new_text.size(), nullptr,
                             &options, nullptr, nullptr, collect_hunk, nullptr, &hunks);
        rc < 0)
        return git_error_for(rc);
    return hunks;
}

} // namespace git_client
