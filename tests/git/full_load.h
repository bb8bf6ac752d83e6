#pragma once

// The check of the tests whose loads re-check only part of a repository: what they show of it
// is what a full load shows.

#include "git/snapshot.h"
#include "tests/support/test_support.h"

#include <string>

namespace git_client::testing {

// Expects `loaded` to show the changed files and diffs that load_snapshot(`path`) shows now.
inline void expect_full_load(LoadedSnapshot const& loaded, std::string const& path)
{
    auto full = load_snapshot(path);
    ASSERT_OK(full);
    EXPECT_EQ(loaded.snapshot.staged, full.value().snapshot.staged);
    EXPECT_EQ(loaded.snapshot.unstaged, full.value().snapshot.unstaged);
    EXPECT_EQ(loaded.snapshot.untracked, full.value().snapshot.untracked);
    EXPECT_EQ(loaded.diffs, full.value().diffs);
}

} // namespace git_client::testing
