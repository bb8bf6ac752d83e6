/*
 * Tests unstaged_candidate_paths, which lists the working-tree paths that an index-to-working-tree
 * diff needs to look at. Each test starts from a committed repository whose files are an hour old,
 * changes the working tree, then calls candidates(). That helper asks for the paths twice, with a
 * third argument of SIZE_MAX and of 1, and requires equal answers. It also checks that a libgit2
 * diff limited to those paths matches the unlimited diff. A result without a value skips the diff
 * comparison and is left to the test to reject.
 */
#include "git/snapshot_worktree.h"

#include "git2/git2.h"
#include "tests/git/delta_list.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace git_client {
namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

// Sets the modification time to age before now, measured on the filesystem's own clock.
void set_age(fs::path const& path, std::chrono::seconds age)
{
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

class UnstagedCandidates : public ::testing::Test {
  protected:
    void SetUp() override
    {
        isolate_git_configuration();
        init_repository(repo());
        for (auto const* path : {"a.txt", "b/one.txt", "b/sub/two.txt", "c.txt", "d.txt",
                                 "keep/k.txt", "keep/deep/k2.txt"}) {
            write_file(repo() / path, std::string(path) + "\n");
            set_age(repo() / path, std::chrono::hours(1));
        }
        // The index is written now and records the files' hour-old times: they can be trusted.
        git(repo(), {"add", "-A"});
        git(repo(), {"commit", "-q", "-m", "base"});
    }

    fs::path repo() const { return m_dir.path(); }

    // With limit null the diff covers the whole working tree; otherwise delta_list is handed the
    // candidate paths as the limit. The flags make type changes and untracked files (inside
    // untracked folders too) show up as deltas, so a candidate list that misses any of them shows
    // up as a mismatch.
    std::vector<std::string> deltas(git_repository* repository, git_index* index,
                                    std::vector<std::string>* limit)
    {
        git_diff_options options = GIT_DIFF_OPTIONS_INIT;
        options.flags = GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_UNTRACKED |
                        GIT_DIFF_RECURSE_UNTRACKED_DIRS;
        return delta_list(options, limit, [&](git_diff** diff, git_diff_options const* o) {
            return git_diff_index_to_workdir(diff, repository, index, o);
        });
    }

    // The candidates; checks that a diff limited to them equals the full diff, and that the
    // parallel scan finds the same as the single-threaded one.
    std::optional<std::vector<std::string>> candidates()
    {
        auto opened = open_with_index(m_dir.str());
        git_repository* repository = opened.repository.get();
        git_index* index = opened.index.get();
        auto paths = unstaged_candidate_paths(repository, index, SIZE_MAX);
        EXPECT_EQ(unstaged_candidate_paths(repository, index, 1), paths);
        if (paths) {
            auto full = deltas(repository, index, nullptr);
            // An empty candidate list skips the limited diff and instead expects the full diff to
            // be empty as well.
            EXPECT_EQ(paths->empty() ? std::vector<std::string>{}
                                     : deltas(repository, index, &*paths),
                      full);
        }
        return paths;
    }

    TempDir m_dir;
};

// Nothing changes after the commit, so every file still matches its index entry and no path is a
// candidate.
TEST_F(UnstagedCandidates, UntouchedTreeHasNone)
{
    auto paths = candidates();
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(*paths, std::vector<std::string>{});
}

TEST_F(UnstagedCandidates, ChangedGoneAndNewPathsOnly)
{
    write_file(repo() / "a.txt", "a.txt changed\n");
    // Thirty minutes ago differs from the hour-old time the index holds, so the file does not look
    // unchanged by its times.
    set_age(repo() / "a.txt", std::chrono::minutes(30));
    fs::remove_all(repo() / "b");
    write_file(repo() / "new/x.txt", "x\n");
    write_file(repo() / "u.txt", "u\n");
    fs::remove(repo() / "c.txt");
    fs::create_symlink("a.txt", repo() / "c.txt");
    // Only the executable bit changes. Content and size stay the same, so only the mode shows the
    // change.
    fs::permissions(repo() / "d.txt", fs::perms::owner_exec, fs::perm_options::add);

    auto paths = candidates();
    ASSERT_TRUE(paths.has_value());
    // A directory is listed with its trailing "/"; one that is gone may be a file now too.
    EXPECT_EQ(*paths,
              (std::vector<std::string>{"a.txt", "b", "b/", "c.txt", "d.txt", "new/", "u.txt"}));
}

// The moved folder shows up as the untracked "elsewhere/", and "keep" as a path that is now a
// link. None of keep's deep files appear under "keep/", so the scan did not go through the link.
TEST_F(UnstagedCandidates, DirectoryReplacedBySymbolicLinkIsNotFollowed)
{
    fs::rename(repo() / "keep", repo() / "elsewhere");
    fs::create_directory_symlink("elsewhere", repo() / "keep");
    auto paths = candidates();
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(*paths, (std::vector<std::string>{"elsewhere/", "keep", "keep/"}));
}

} // namespace
} // namespace git_client
