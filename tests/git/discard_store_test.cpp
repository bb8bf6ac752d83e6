#include "git/discard_store.h"

#include "git/line_ops.h"
#include "git/local_ops.h"
#include "tests/git/repository_test.h"

#include <filesystem>
#include <functional>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::numbered_lines;

class DiscardStoreTest : public testing::RepositoryTest {
  protected:
    bool exists(std::string const& file) const
    {
        return fs::exists(fs::symlink_status(repo() / file));
    }
    // The entries' descriptions, newest first; empty when the reference is gone.
    std::string entries()
    {
        if (run_git({"for-each-ref", discarded_ref}).empty())
            return "";
        return run_git({"log", "-g", "--format=%gs", discarded_ref});
    }
};

// Bytes no text filter would leave alone: NUL, CR LF, a lone CR and bytes that are not UTF-8.
std::string const binary_bytes = std::string("\x00\x01\r\n\xff\xfe\rend", 11);

TEST_F(DiscardStoreTest, UndoRestoresExactlyWhatEachKindOfDiscardRemoved)
{
    struct Case {
        char const* name;
        std::optional<std::string> committed; // null: the file is not in any commit
        std::optional<std::string> before;    // the working tree before the discard; null: deleted
        std::function<Result<void>(std::string const&)> discard;
        std::optional<std::string> after; // the working tree after the discard; null: absent
    };
    auto file = [](std::string const& repo) { return discard_file(repo, "f"); };
    std::vector<Case> const cases = {
        {"modified binary file", "base\n", binary_bytes + "changed", file, "base\n"},
        {"deleted file", "base\n", std::nullopt, file, "base\n"},
        {"untracked binary file", std::nullopt, binary_bytes, file, std::nullopt},
        {"hunk", numbered_lines(), numbered_lines({0, 15, 29}),
         [](std::string const& repo) { return discard_hunk(repo, "f", 1); },
         numbered_lines({0, 29})},
        {"lines", numbered_lines(), numbered_lines({0, 15, 29}),
         [](std::string const& repo) {
             SelectedLine const last[] = {{LineSide::Removed, 30}, {LineSide::Added, 30}};
             return discard_lines(repo, "f", last);
         },
         numbered_lines({0, 15})},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(repo());
        testing::init_repository(repo());
        write("other", "other\n");
        if (c.committed)
            write("f", *c.committed);
        commit_all("base");
        if (c.before)
            write("f", *c.before);
        else
            fs::remove(repo() / "f");

        ASSERT_OK(c.discard(path()));
        ASSERT_EQ(exists("f"), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(read("f"), *c.after);
        }
        EXPECT_EQ(entries().empty(), false);

        auto undone = undo_last_discard(path());
        ASSERT_OK(undone);
        ASSERT_EQ(exists("f"), c.before.has_value());
        if (c.before) {
            EXPECT_EQ(read("f"), *c.before);
        }
        EXPECT_EQ(read("other"), "other\n");
        EXPECT_EQ(entries(), "");
    }
}

TEST_F(DiscardStoreTest, UndoAfterAnEditRefusesNamingTheFileAndWritesNothing)
{
    write("a", "a base\n");
    write("b", "b base\n");
    commit_all("base");
    write("a", "a lost\n");
    write("b", "b lost\n");
    ASSERT_OK(discard_file(path(), "a"));
    ASSERT_OK(discard_file(path(), "b"));

    struct Case {
        char const* name;
        std::function<void()> edit;
    };
    std::vector<Case> const cases = {
        {"rewritten", [&] { write("b", "b edited\n"); }},
        {"removed", [&] { fs::remove(repo() / "b"); }},
        {"made executable",
         [&] { fs::permissions(repo() / "b", fs::perms::owner_exec, fs::perm_options::add); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write("b", "b base\n");
        fs::permissions(repo() / "b", fs::perms::owner_exec, fs::perm_options::remove);
        c.edit();
        std::string const b_before = exists("b") ? read("b") : "<absent>";

        auto undone = undo_last_discard(path());
        ASSERT_TRUE(undone.is_error());
        EXPECT_TRUE(undone.error().has_own(DiscardStoreError::ChangedSince));
        EXPECT_NE(undone.error().message().find("b"), std::string::npos)
            << undone.error().message();
        EXPECT_EQ(exists("b") ? read("b") : "<absent>", b_before);
        EXPECT_EQ(read("a"), "a base\n");
        EXPECT_EQ(entries(), "discarded b\ndiscarded a\n");
    }
}

TEST_F(DiscardStoreTest, EntriesAreListedNewestFirstAndRestoredByGitAndByRepeatedUndo)
{
    write("dir/a", "a base\n");
    commit_all("base");
    write("dir/a", "a lost\n");
    write("new", binary_bytes);
    ASSERT_OK(discard_file(path(), "dir/a"));
    ASSERT_OK(discard_file(path(), "new"));
    EXPECT_EQ(entries(), "discarded new\ndiscarded dir/a\n");

    // Plain git restores any entry, not only the newest.
    run_git({"checkout", std::string(discarded_ref) + "@{1}", "--", "dir/a"});
    EXPECT_EQ(read("dir/a"), "a lost\n");
    run_git({"checkout", std::string(discarded_ref) + "@{0}", "--", "new"});
    EXPECT_EQ(read("new"), binary_bytes);
    run_git({"reset", "-q"});
    fs::remove(repo() / "new");
    run_git({"checkout", "--", "dir/a"});

    auto newest = undo_last_discard(path());
    ASSERT_OK(newest);
    EXPECT_EQ(newest.value(), "new");
    EXPECT_EQ(read("new"), binary_bytes);
    auto older = undo_last_discard(path());
    ASSERT_OK(older);
    EXPECT_EQ(older.value(), "dir/a");
    EXPECT_EQ(read("dir/a"), "a lost\n");
    auto none = undo_last_discard(path());
    ASSERT_TRUE(none.is_error());
    EXPECT_TRUE(none.error().has_own(DiscardStoreError::NothingToUndo));
}

TEST_F(DiscardStoreTest, ADiscardThatCannotBeStoredIsRefusedAndTouchesNothing)
{
    write("a", "a base\n");
    commit_all("base");
    write("a", "a lost\n");
    // A file where the reference's folder must go: the entry cannot be written.
    write(".git/refs/git-client", "in the way\n");

    auto discarded = discard_file(path(), "a");
    ASSERT_TRUE(discarded.is_error());
    EXPECT_TRUE(discarded.error().has_own(DiscardStoreError::NotStored))
        << discarded.error().chain();
    EXPECT_EQ(read("a"), "a lost\n");
    auto hunk = discard_hunk(path(), "a", 0);
    ASSERT_TRUE(hunk.is_error());
    EXPECT_EQ(read("a"), "a lost\n");
}

TEST_F(DiscardStoreTest, ARefusedDiscardLeavesNoEntry)
{
    write("a", "a base\n");
    commit_all("base");
    write("a", "a changed\n");
    EXPECT_TRUE(discard_hunk(path(), "a", 5).is_error());
    EXPECT_EQ(run_git({"for-each-ref", "refs/git-client"}), "");
    EXPECT_EQ(read("a"), "a changed\n");
}

} // namespace
} // namespace git_client
