#include "git/discard_store.h"

#include "git/line_ops.h"
#include "git/local_ops.h"
#include "git/repository.h"
#include "tests/git/repository_test.h"
#include "tests/support/shown_hunk.h"

#include <filesystem>
#include <functional>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::hunk_as_shown;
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
         [](std::string const& repo) { return discard_hunk(repo, "f", hunk_as_shown(repo, "f", 1)); },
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
    auto hunk = discard_hunk(path(), "a", hunk_as_shown(path(), "a", 0));
    ASSERT_TRUE(hunk.is_error());
    EXPECT_EQ(read("a"), "a lost\n");
}

// The copy holds the bytes as they were on disk, not the form git would store: with CR LF
// line ends made by checkout, the kept file, the discarded file and the state the discard left
// keep them, and undo finds the file as the discard left it.
TEST_F(DiscardStoreTest, EntriesKeepTheBytesOnDiskWhereFiltersWouldChangeThem)
{
    run_git({"config", "core.autocrlf", "true"});
    write("f", "a\nb\n");
    commit_all("base");
    fs::remove(repo() / "f");
    run_git({"checkout", "--", "f"});
    ASSERT_EQ(read("f"), "a\r\nb\r\n");
    // An index written after the file: the file is as the index describes it, yet its bytes
    // are not the blob's.
    fs::last_write_time(repo() / ".git/index", fs::file_time_type::clock::now());
    {
        auto repository = open_repository(path());
        ASSERT_OK(repository);
        std::string const file = "f";
        auto record = DiscardRecord::begin(repository.value().get(), std::span(&file, 1), "f");
        ASSERT_OK(record);
        EXPECT_EQ(run_git({"cat-file", "blob", std::string(discarded_ref) + ":f"}), "a\r\nb\r\n");
    }
    write("f", "a\r\nlost\r\n");

    ASSERT_OK(discard_file(path(), "f"));
    EXPECT_EQ(read("f"), "a\r\nb\r\n");
    std::string const entry = discarded_ref;
    EXPECT_EQ(run_git({"cat-file", "blob", entry + ":f"}), "a\r\nlost\r\n");
    EXPECT_EQ(run_git({"cat-file", "blob", entry + "^:f"}), "a\r\nb\r\n");
    auto undone = undo_last_discard(path());
    ASSERT_OK(undone);
    EXPECT_EQ(read("f"), "a\r\nlost\r\n");
}

// Files in nested folders, names that sort differently as a folder and as a file, an
// executable and a symbolic link: git accepts the trees (fsck --strict checks their order and
// modes), lists every file and restores each byte for byte.
TEST_F(DiscardStoreTest, KeptFilesMakeTreesGitAcceptsAndRestores)
{
    write("base", "base\n");
    commit_all("base");
    std::vector<std::string> const files = {"a/y/z", "a-b", "a/x", "a0", "a.c", "b", "gone"};
    for (auto const& file : files)
        if (file != "b" && file != "gone")
            write(file, file + " " + binary_bytes);
    fs::permissions(repo() / "a0", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("a/x", repo() / "b");

    auto repository = open_repository(path());
    ASSERT_OK(repository);
    {
        auto record = DiscardRecord::begin(repository.value().get(), files, "several files");
        ASSERT_OK(record);
        run_git({"fsck", "--strict", "--no-dangling"});
        std::string const entry = discarded_ref;
        EXPECT_EQ(run_git({"ls-tree", "-r", "--format=%(objectmode) %(path)", entry}),
                  "100644 a-b\n100644 a.c\n100644 a/x\n100644 a/y/z\n100755 a0\n120000 b\n");
        for (auto const& file : files)
            if (file != "gone")
                fs::remove(repo() / file);
        run_git({"checkout", entry, "--", "."});
        for (auto const& file : files) {
            if (file != "b" && file != "gone") {
                EXPECT_EQ(read(file), file + " " + binary_bytes) << file;
            }
        }
        EXPECT_EQ(fs::read_symlink(repo() / "b"), "a/x");
        EXPECT_NE(fs::status(repo() / "a0").permissions() & fs::perms::owner_exec, fs::perms::none);
    }
}

TEST_F(DiscardStoreTest, ARefusedDiscardLeavesNoEntry)
{
    write("a", "a base\n");
    commit_all("base");
    write("a", "a changed\n");
    EXPECT_TRUE(discard_hunk(path(), "a", hunk_as_shown(path(), "a", 5)).is_error());
    EXPECT_EQ(run_git({"for-each-ref", "refs/git-client"}), "");
    EXPECT_EQ(read("a"), "a changed\n");
}

} // namespace
} // namespace git_client
