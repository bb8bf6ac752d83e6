#pragma once

// Shared by the tests that check a narrowed diff against the full one: open a repository with
// its index, and list a diff's deltas in a form that compares as plain strings.

#include "git2/git2.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace git_client::testing {

struct RepositoryWithIndex {
    RepositoryPtr repository;
    IndexPtr index;
};

inline RepositoryWithIndex open_with_index(std::string const& path)
{
    RepositoryWithIndex opened;
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, path.c_str()), 0);
    opened.repository.reset(raw);
    git_index* raw_index = nullptr;
    EXPECT_EQ(git_repository_index(&raw_index, opened.repository.get()), 0);
    opened.index.reset(raw_index);
    return opened;
}

// Each delta of the diff `make(&options)` builds, as "status old-path new-path". With `limit`
// the diff covers exactly those paths (no pattern matching), as the snapshot narrows it.
template<typename MakeDiff>
std::vector<std::string> delta_list(git_diff_options options, std::vector<std::string>* limit,
                                    MakeDiff make)
{
    std::vector<char*> spec;
    if (limit) {
        for (auto& p : *limit)
            spec.push_back(p.data());
        options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
        options.pathspec = {spec.data(), spec.size()};
    }
    git_diff* raw_diff = nullptr;
    EXPECT_EQ(make(&raw_diff, &options), 0);
    DiffPtr diff(raw_diff);
    std::vector<std::string> result;
    for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        auto const* d = git_diff_get_delta(diff.get(), i);
        result.push_back(std::to_string(d->status) + " " + d->old_file.path + " " +
                         d->new_file.path);
    }
    return result;
}

} // namespace git_client::testing
