#include "git/file_diffs.h"

#include "git/snapshot.h"
#include "git2/git2.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace git_client {
namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

FileEntry entry(std::string path, ChangeArea area, ChangeKind kind)
{
    std::string display = path;
    return FileEntry{std::move(display), std::nullopt, 0, 0, area, kind, std::move(path)};
}

class BuildFileDiffs : public ::testing::Test {
  protected:
    void SetUp() override
    {
        isolate_git_configuration();
        init_repository(m_dir.path());
        write_file(m_dir.path() / "a.txt", "one\ntwo\nthree\n");
        write_file(m_dir.path() / "gone.txt", "x\ny\n");
        git(m_dir.path(), {"add", "."});
        git(m_dir.path(), {"commit", "-q", "-m", "base"});

        write_file(m_dir.path() / "a.txt", "one\nTWO\nthree\n");
        fs::remove(m_dir.path() / "gone.txt");
        write_file(m_dir.path() / "u.txt", "new 1\nnew 2\n");

        git_repository* raw = nullptr;
        ASSERT_EQ(git_repository_open(&raw, m_dir.str().c_str()), 0);
        m_repository.reset(raw);
    }

    // The working-tree diff with the untracked file's content, so that it has a text too.
    DiffPtr unstaged_diff_with_untracked_content()
    {
        git_diff_options options = GIT_DIFF_OPTIONS_INIT;
        options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                        GIT_DIFF_SHOW_UNTRACKED_CONTENT;
        git_diff* raw = nullptr;
        EXPECT_EQ(git_diff_index_to_workdir(&raw, m_repository.get(), nullptr, &options), 0);
        return DiffPtr(raw);
    }

    TempDir m_dir;
    RepositoryPtr m_repository;
};

TEST_F(BuildFileDiffs, CountsGoToTheFirstEntryOfTheSidesList)
{
    LoadedSnapshot loaded;
    auto& s = loaded.snapshot;
    s.staged = {entry("a.txt", ChangeArea::Staged, ChangeKind::Modified)};
    s.unstaged = {entry("a.txt", ChangeArea::Unstaged, ChangeKind::Modified),
                  entry("a.txt", ChangeArea::Unstaged, ChangeKind::Modified),
                  entry("gone.txt", ChangeArea::Unstaged, ChangeKind::Renamed)};
    s.untracked = {entry("a.txt", ChangeArea::Untracked, ChangeKind::Untracked),
                   entry("u.txt", ChangeArea::Untracked, ChangeKind::Untracked)};

    DiffPtr diff = unstaged_diff_with_untracked_content();
    build_file_diffs(m_repository.get(), diff.get(), DiffSide::Unstaged, loaded);

    struct Counts {
        uint32_t additions, deletions;
        bool operator==(Counts const&) const = default;
    };
    auto counts = [](FileEntry const& e) { return Counts{e.additions, e.deletions}; };
    // Unstaged first; the untracked list only when the unstaged list has no such path.
    EXPECT_EQ(counts(s.unstaged[0]), (Counts{1, 1}));
    EXPECT_EQ(counts(s.unstaged[1]), (Counts{0, 0}));
    EXPECT_EQ(counts(s.untracked[0]), (Counts{0, 0}));
    EXPECT_EQ(counts(s.untracked[1]), (Counts{2, 0}));
    EXPECT_EQ(counts(s.staged[0]), (Counts{0, 0}));
    // A renamed entry under its old name keeps 0 and 0, though that name's diff removes lines.
    EXPECT_EQ(counts(s.unstaged[2]), (Counts{0, 0}));

    EXPECT_EQ(loaded.diffs.size(), 3u);
    FileDiff const* added = loaded.diffs.find("u.txt", DiffSide::Unstaged);
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(added->is_new);
    EXPECT_EQ(added->language, "text");
    FileDiff const* gone = loaded.diffs.find("gone.txt", DiffSide::Unstaged);
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->is_deleted);
    EXPECT_EQ(gone->deletions(), 2u);
    EXPECT_EQ(loaded.diffs.find("a.txt", DiffSide::Staged), nullptr);

    // The staged side fills only the staged list, and a later diff replaces the table's value.
    git(m_dir.path(), {"add", "a.txt"});
    write_file(m_dir.path() / "a.txt", "one\nTWO\nthree\nfour\n");
    TreePtr head_tree;
    git_object* raw_tree = nullptr;
    ASSERT_EQ(git_revparse_single(&raw_tree, m_repository.get(), "HEAD^{tree}"), 0);
    head_tree.reset(reinterpret_cast<git_tree*>(raw_tree));
    git_diff* raw_staged = nullptr;
    ASSERT_EQ(
        git_diff_tree_to_index(&raw_staged, m_repository.get(), head_tree.get(), nullptr, nullptr),
        0);
    DiffPtr staged(raw_staged);
    build_file_diffs(m_repository.get(), staged.get(), DiffSide::Staged, loaded);
    EXPECT_EQ(counts(s.staged[0]), (Counts{1, 1}));
    EXPECT_EQ(counts(s.untracked[0]), (Counts{0, 0}));

    DiffPtr again = unstaged_diff_with_untracked_content();
    build_file_diffs(m_repository.get(), again.get(), DiffSide::Unstaged, loaded);
    EXPECT_EQ(counts(s.unstaged[0]), (Counts{1, 0}));
    ASSERT_NE(loaded.diffs.find("a.txt", DiffSide::Unstaged), nullptr);
    EXPECT_EQ(loaded.diffs.find("a.txt", DiffSide::Unstaged)->additions(), 1u);
    EXPECT_EQ(loaded.diffs.find("a.txt", DiffSide::Unstaged)->deletions(), 0u);
}

} // namespace
} // namespace git_client
