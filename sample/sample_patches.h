#pragma once

#include <span>
#include <string_view>

namespace git_client {

// One hand-written patch of the demonstration repository: a short git-style excerpt of the
// file's change, without a trailing line break.
struct SamplePatch {
    std::string_view path;
    bool staged = false;
    std::string_view text;
};

// Every changed file's patch, in the order of the staged, unstaged and untracked lists.
std::span<SamplePatch const> sample_patches();

} // namespace git_client
