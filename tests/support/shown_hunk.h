#pragma once

// What the window would show of a hunk if it loaded the repository now: for tests and
// benchmarks that stage or discard a hunk the way a click does.

#include "diff/shown_change.h"
#include "git/snapshot.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace git_client::testing {

// The one hunk of an untracked file, all of its lines added.
inline ShownHunk untracked_hunk(std::string const& repo, std::string const& file)
{
    std::ifstream in(std::filesystem::path(repo) / file, std::ios::binary);
    std::string const content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    ShownHunkBuilder builder(0, 1);
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        end = end == std::string::npos ? content.size() : end + 1;
        builder.add_line('+', std::string_view(content).substr(start, end - start));
        start = end;
    }
    return builder.finish();
}

// Hunk `n` of `file`'s diff on `side` as a fresh load shows it (an untracked file, whose
// contents a load leaves out, as its one hunk); an empty ShownHunk, which no hunk matches,
// when the load fails or shows no such hunk.
inline ShownHunk hunk_as_shown(std::string const& repo, std::string const& file, size_t n,
                               DiffSide side = DiffSide::Unstaged)
{
    auto loaded = load_snapshot(repo);
    if (loaded.is_error())
        return {};
    FileDiff const* diff = loaded.value().diffs.find(file, side);
    if (!diff) {
        for (FileEntry const& entry : loaded.value().snapshot.untracked) {
            if (entry.raw_path == file && n == 0 && side == DiffSide::Unstaged)
                return untracked_hunk(repo, file);
        }
        return {};
    }
    return shown_hunk(*diff, n).value_or(ShownHunk{});
}

} // namespace git_client::testing
