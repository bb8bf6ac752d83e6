#include "git/snapshot.h"

#include "tests/git/repository_test.h"

#include <filesystem>

namespace git_client {
namespace {

namespace fs = std::filesystem;

class SnapshotTypeChangeTest : public testing::RepositoryTest {};

// A file that became a symbolic link (or a link that became a file) is a change git lists as
// "T": it must be in the lists, never hidden from the user.
TEST_F(SnapshotTypeChangeTest, TypeChangesAreListedAsGitListsThem)
{
    write("f.txt", "file\n");
    write("target.txt", "target\n");
    fs::create_symlink("target.txt", repo() / "link");
    commit_all("base");

    fs::remove(repo() / "f.txt");
    fs::create_symlink("target.txt", repo() / "f.txt");
    fs::remove(repo() / "link");
    write("link", "now a file\n");
    // Oracle: both are type changes in the working tree.
    ASSERT_EQ(run_git({"status", "--porcelain"}), " T f.txt\n T link\n");

    auto loaded = load_snapshot(path());
    ASSERT_OK(loaded);
    auto const& unstaged = loaded.value().snapshot.unstaged;
    ASSERT_EQ(unstaged.size(), 2u);
    EXPECT_EQ(unstaged[0].raw_path, "f.txt");
    EXPECT_EQ(unstaged[0].kind, ChangeKind::TypeChanged);
    EXPECT_EQ(unstaged[1].raw_path, "link");
    EXPECT_EQ(unstaged[1].kind, ChangeKind::TypeChanged);

    // Staged, it moves to the staged list as git shows it.
    run_git({"add", "f.txt"});
    ASSERT_EQ(run_git({"status", "--porcelain"}), "T  f.txt\n T link\n");
    loaded = load_snapshot(path());
    ASSERT_OK(loaded);
    auto const& snapshot = loaded.value().snapshot;
    ASSERT_EQ(snapshot.staged.size(), 1u);
    EXPECT_EQ(snapshot.staged[0].raw_path, "f.txt");
    EXPECT_EQ(snapshot.staged[0].kind, ChangeKind::TypeChanged);
    ASSERT_EQ(snapshot.unstaged.size(), 1u);
    EXPECT_EQ(snapshot.unstaged[0].raw_path, "link");
}

} // namespace
} // namespace git_client
