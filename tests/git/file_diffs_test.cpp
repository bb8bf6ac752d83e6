/*
 * Tests that build_file_diffs spreads a diff's line counts over a loaded snapshot's entry lists
 * and fills its table of file diffs, and that parse_diff_files_from_contents produces the same
 * file diffs as parse_diff_files, which reads libgit2's patches. The fixture builds a repository
 * with one modified, one deleted and one untracked file and opens it through libgit2. The second
 * test builds its own repository with many kinds of file. It checks both parsers on one unstaged
 * diff and then on one staged diff.
 */
#include "git/file_diffs.h"

#include "git/snapshot.h"
#include "git2/git2.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace git_client {
namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

// Makes an entry whose shown name is its path. The tests expect any entry the build does not reach
// to report 0 additions and 0 deletions.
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

        // Nothing is staged after this: a.txt changes one line (+1 -1), gone.txt loses both its
        // lines and u.txt is untracked with two lines.
        write_file(m_dir.path() / "a.txt", "one\nTWO\nthree\n");
        fs::remove(m_dir.path() / "gone.txt");
        write_file(m_dir.path() / "u.txt", "new 1\nnew 2\n");

        git_repository* raw = nullptr;
        // Opened after the files are written, but each diff reads the working tree when it is
        // made, so later edits still show.
        ASSERT_EQ(git_repository_open(&raw, m_dir.str().c_str()), 0);
        m_repository.reset(raw);
    }

    // The working-tree diff with the untracked file's content, so that it has a text too.
    DiffPtr unstaged_diff_with_untracked_content()
    {
        git_diff_options options = GIT_DIFF_OPTIONS_INIT;
        // Without SHOW_UNTRACKED_CONTENT the untracked file would have no lines, and u.txt could
        // not count 2 additions.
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
    // An unstaged diff fills the unstaged list first. The untracked list gets counts only for
    // paths the unstaged list lacks, and the staged list is left alone.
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

    // One diff for each of a.txt, gone.txt and u.txt, looked up by path and side.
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
    // a.txt is now staged with TWO and gains "four" in the working tree: the staged diff is +1 -1
    // and the unstaged one +1 -0.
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
    // A staged diff writes only staged entries, so the untracked a.txt still reads 0 and 0.
    build_file_diffs(m_repository.get(), staged.get(), DiffSide::Staged, loaded);
    EXPECT_EQ(counts(s.staged[0]), (Counts{1, 1}));
    EXPECT_EQ(counts(s.untracked[0]), (Counts{0, 0}));

    DiffPtr again = unstaged_diff_with_untracked_content();
    // Run a second time on the same snapshot, the new counts and the new a.txt diff replace the
    // earlier ones rather than adding to them.
    build_file_diffs(m_repository.get(), again.get(), DiffSide::Unstaged, loaded);
    EXPECT_EQ(counts(s.unstaged[0]), (Counts{1, 0}));
    ASSERT_NE(loaded.diffs.find("a.txt", DiffSide::Unstaged), nullptr);
    EXPECT_EQ(loaded.diffs.find("a.txt", DiffSide::Unstaged)->additions(), 1u);
    EXPECT_EQ(loaded.diffs.find("a.txt", DiffSide::Unstaged)->deletions(), 0u);
}

// Lines "<prefix> <n>" for n in [0, count), with `changed` lines replaced.
std::string numbered_lines(int count, std::string const& prefix, std::set<int> const& changed = {})
{
    // For example, numbered_lines(3, "row", {1}) gives "row 0\nchanged 1\nrow 2\n".
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (changed.count(i) ? "changed " : prefix + " ") + std::to_string(i) + "\n";
    return text;
}

// Files made from their two contents print as libgit2 prints them, on both sides, for every
// kind of file the shortcut takes and every kind it leaves to libgit2.
TEST(ParseDiffFilesFromContents, EqualsLibgit2sPatches)
{
    isolate_git_configuration();
    TempDir dir;
    fs::path const repo = dir.path();
    init_repository(repo);
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the first NUL, which a plain character pointer would cut
    // off.
    std::string const binary = "bin\0ary\0\x01\x02"s; // embedded NULs kept
    struct File {
        char const* path;
        std::string before;
        std::string after; // empty: deleted
    } const files[] = {
        {"modified.txt", numbered_lines(60, "row"), numbered_lines(60, "row", {2, 30, 58})},
        {"no newline at end.txt", "one\ntwo", "one\ntwo\nthree"},
        {"newline removed.txt", "one\ntwo\n", "one\ntwo"},
        {"crlf.txt", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n"},
        {"deleted.txt", numbered_lines(5, "gone"), ""},
        {"binary.bin", binary, binary + "more"},
        {"not utf8 \xff.txt", "caf\xe9\n", "caf\xe9!\n"},
        {"dir/ü nested.rs", "fn a() {}\nfn b() {}\n", "fn a() {}\nfn c() {}\n"},
        {"emptied.txt", "something\n", "\n"},
        {"executable.sh", "echo a\n", "echo b\n"},
    };
    for (auto const& file : files)
        write_file(repo / file.path, file.before);
    fs::permissions(repo / "executable.sh", fs::perms::owner_exec, fs::perm_options::add);
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "before"});
    for (auto const& file : files) {
        // Only an empty after-text means deletion, so emptied.txt, written as "\n", stays a file.
        if (file.after.empty())
            fs::remove(repo / file.path);
        else
            write_file(repo / file.path, file.after);
    }
    // Left untracked, this file shows in the unstaged diff. After add -A it is one more added file
    // in the staged diff.
    write_file(repo / "untracked.txt", "new\n");

    RepositoryPtr repository;
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, repo.c_str()), 0);
    repository.reset(raw);
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
    // Both parsers read this one diff object, so these flags and the three lines of context apply
    // to both alike.
    options.context_lines = 3;
    git_diff* raw_diff = nullptr;
    ASSERT_EQ(git_diff_index_to_workdir(&raw_diff, repository.get(), nullptr, &options), 0);
    DiffPtr unstaged(raw_diff);
    auto const from_library = parse_diff_files(unstaged.get());
    EXPECT_EQ(from_library.size(), std::size(files));
    EXPECT_EQ(parse_diff_files_from_contents(repository.get(), unstaged.get(), DiffSide::Unstaged),
              from_library);

    // Staging every change, the untracked file included, is why the staged diff is expected to
    // hold one more file than the list.
    git(repo, {"add", "-A"});
    git_object* raw_tree = nullptr;
    ASSERT_EQ(git_revparse_single(&raw_tree, repository.get(), "HEAD^{tree}"), 0);
    TreePtr head_tree(reinterpret_cast<git_tree*>(raw_tree));
    ASSERT_EQ(
        git_diff_tree_to_index(&raw_diff, repository.get(), head_tree.get(), nullptr, &options), 0);
    DiffPtr staged(raw_diff);
    auto const staged_from_library = parse_diff_files(staged.get());
    EXPECT_EQ(staged_from_library.size(), std::size(files) + 1);
    EXPECT_EQ(parse_diff_files_from_contents(repository.get(), staged.get(), DiffSide::Staged),
              staged_from_library);
}

} // namespace
} // namespace git_client
