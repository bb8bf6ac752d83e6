#include "git/snapshot_cache_tree.h"

#include "runtime/git2.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace git_client {
namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

class StagedCandidates : public ::testing::Test {
  protected:
    void SetUp() override
    {
        isolate_git_configuration();
        init_repository(m_dir.path());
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
        git_repository* raw = nullptr;
        EXPECT_EQ(git_repository_open(&raw, m_dir.str().c_str()), 0);
        RepositoryPtr repository(raw);
        git_index* raw_index = nullptr;
        EXPECT_EQ(git_repository_index(&raw_index, repository.get()), 0);
        IndexPtr index(raw_index);
        git_object* raw_tree = nullptr;
        EXPECT_EQ(git_revparse_single(&raw_tree, repository.get(), "HEAD^{tree}"), 0);
        TreePtr tree(reinterpret_cast<git_tree*>(raw_tree));

        auto paths = staged_candidate_paths(index.get(), tree.get());
        if (same_as_full && paths) {
            auto deltas = [&](std::vector<std::string>* limit) {
                git_diff_options options = GIT_DIFF_OPTIONS_INIT;
                std::vector<char*> spec;
                if (limit) {
                    for (auto& p : *limit)
                        spec.push_back(p.data());
                    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
                    options.pathspec = {spec.data(), spec.size()};
                }
                git_diff* raw_diff = nullptr;
                EXPECT_EQ(git_diff_tree_to_index(&raw_diff, repository.get(), tree.get(),
                                                 index.get(), &options),
                          0);
                DiffPtr diff(raw_diff);
                std::vector<std::string> result;
                for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
                    auto const* d = git_diff_get_delta(diff.get(), i);
                    result.push_back(std::to_string(d->status) + " " + d->old_file.path + " " +
                                     d->new_file.path);
                }
                return result;
            };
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
    EXPECT_TRUE(listed("b/four.txt") || listed("b/"));
    EXPECT_TRUE(listed("a0/eight.txt"));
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
    EXPECT_TRUE(!paths || same);
    EXPECT_TRUE(!paths || std::find(paths->begin(), paths->end(), "untouched/") != paths->end());
}

TEST_F(StagedCandidates, IntentToAddIsLeftToTheFullDiff)
{
    write_file(m_dir.path() / "later.txt", "x\n");
    git(m_dir.path(), {"add", "-N", "later.txt"});
    EXPECT_FALSE(candidates().has_value());
}

} // namespace
} // namespace git_client
