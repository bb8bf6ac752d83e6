/*
 * Tests staged_candidate_paths, which takes an index and HEAD's tree and returns either the paths
 * a tree-to-index diff must visit or no value, leaving the answer to a full diff. Each test
 * commits nine files, changes the index with git, then calls candidates(). That helper opens the
 * repository with its index, resolves HEAD's tree and asks for the list. When asked, it also diffs
 * the tree against the index twice, once limited to the list and once unlimited, and reports
 * whether the two delta lists agree. The tests check which paths are listed, which directories are
 * skipped, and when no list comes back.
 */
#include "git/snapshot_cache_tree.h"

#include "git2/git2.h"
#include "tests/git/delta_list.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace git_client {
namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

class StagedCandidates : public ::testing::Test {
  protected:
    // Configuration is isolated before any git command runs. The base commit gives HEAD a tree
    // equal to the index, so every test starts with nothing staged.
    void SetUp() override
    {
        isolate_git_configuration();
        init_repository(m_dir.path());
        // "a-b.txt" and "a0" sit beside "a". '-' sorts before '/' and '0' after it, so these names
        // fall on either side of the "a/" prefix.
        for (auto const* path :
             {"top.txt", "a/one.txt", "a/deep/two.txt", "a/deep/three.txt", "b/four.txt",
              "untouched/five.txt", "untouched/sub/six.txt", "a-b.txt", "a0/seven.txt"})
            write_file(m_dir.path() / path, std::string(path) + "\n");
        git(m_dir.path(), {"add", "-A"});
        git(m_dir.path(), {"commit", "-q", "-m", "base"});
    }

    // The candidates, and whether a diff limited to them equals the full diff.
    std::optional<std::vector<std::string>> candidates(bool* same_as_full = nullptr)
    {
        auto opened = open_with_index(m_dir.str());
        git_object* raw_tree = nullptr;
        // HEAD^{tree} peels HEAD to its tree, which is why the object can be cast to git_tree.
        EXPECT_EQ(git_revparse_single(&raw_tree, opened.repository.get(), "HEAD^{tree}"), 0);
        TreePtr tree(reinterpret_cast<git_tree*>(raw_tree));

        auto paths = staged_candidate_paths(opened.index.get(), tree.get());
        if (same_as_full && paths) {
            auto deltas = [&](std::vector<std::string>* limit) {
                return delta_list(GIT_DIFF_OPTIONS_INIT, limit,
                                  [&](git_diff** diff, git_diff_options const* options) {
                                      return git_diff_tree_to_index(diff, opened.repository.get(),
                                                                    tree.get(), opened.index.get(),
                                                                    options);
                                  });
            };
            // The unlimited diff is the reference. An empty candidate list is checked against an
            // empty full diff rather than passed as a limit.
            auto full = deltas(nullptr);
            *same_as_full = paths->empty() ? full.empty() : deltas(&*paths) == full;
        }
        return paths;
    }

    TempDir m_dir;
};

TEST_F(StagedCandidates, IndexMatchingHeadHasNone)
{
    auto paths = candidates();
    ASSERT_TRUE(paths.has_value());
    EXPECT_TRUE(paths->empty());
}

TEST_F(StagedCandidates, OnlyChangedDirectoriesAreListed)
{
    fs::path repo = m_dir.path();
    write_file(repo / "a/deep/two.txt", "changed\n");
    write_file(repo / "new/dir/file.txt", "new\n");
    // "new.txt" sorts between "new" and "new/": the directory must still be found.
    write_file(repo / "new.txt", "beside\n");
    // Staging the directory "new" adds its one file. With "b" removed and a0's file renamed, the
    // index holds additions, a deletion and a rename together.
    git(repo, {"add", "a/deep/two.txt", "new", "new.txt"});
    git(repo, {"rm", "-q", "-r", "b"});
    git(repo, {"mv", "a0/seven.txt", "a0/eight.txt"});

    bool same = false;
    auto paths = candidates(&same);
    ASSERT_TRUE(paths.has_value());
    EXPECT_TRUE(same);
    // Unchanged directories are skipped whole; a changed one lists what it holds directly;
    // a directory taken whole ends in "/".
    for (auto const& path : *paths)
        EXPECT_FALSE(path.starts_with("untouched")) << path;
    auto listed = [&](char const* path) {
        return std::find(paths->begin(), paths->end(), path) != paths->end();
    };
    EXPECT_TRUE(listed("a/deep/two.txt"));
    EXPECT_TRUE(listed("new/"));
    EXPECT_TRUE(listed("new.txt"));
    // Either form passes: the removed directory may be named by its file or taken whole.
    EXPECT_TRUE(listed("b/four.txt") || listed("b/"));
    EXPECT_TRUE(listed("a0/eight.txt"));
    // The rename in the index must list both names, the new one and the old.
    EXPECT_TRUE(listed("a0/seven.txt"));
}

TEST_F(StagedCandidates, IndexWithoutCachedTreesStaysExact)
{
    fs::path repo = m_dir.path();
    // An index rebuilt from nothing caches no trees at all.
    git(repo, {"read-tree", "--empty"});
    write_file(repo / "untouched/sub/six.txt", "changed\n");
    git(repo, {"add", "-A"});
    bool same = false;
    auto paths = candidates(&same);
    // Here the function may give no value. If it does give a list, the list must still match the
    // full diff and name the changed directory whole.
    EXPECT_TRUE(!paths || same);
    EXPECT_TRUE(!paths || std::find(paths->begin(), paths->end(), "untouched/") != paths->end());
}

TEST_F(StagedCandidates, IntentToAddIsLeftToTheFullDiff)
{
    write_file(m_dir.path() / "later.txt", "x\n");
    // An intent-to-add entry makes the function give no list at all.
    git(m_dir.path(), {"add", "-N", "later.txt"});
    EXPECT_FALSE(candidates().has_value());
}

} // namespace
} // namespace git_client
