/*
 * Tests the snapshot loading of a git client against real repositories that the git CLI builds in
 * temporary directories. Most tests build a repository and load it through load_checked, which
 * loads it with both the public load and the plain strategy and expects the two to agree. The
 * tests then compare the file lists, line counts, history, refs and diffs with what `git status`,
 * `git diff --numstat` and `git log` report. A global environment first fixes the commit dates and
 * git configuration for every test. Later groups load damaged repositories in a child process with
 * a time limit, and drive SnapshotLoader through sequences of edits, comparing each reload with a
 * full load made right after it.
 */
#include "git/snapshot.h"

#include "git/repository.h"
#include "git/snapshot_loader.h"
#include "git/snapshot_steps.h"
#include "tests/support/repository_fixtures.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace git_client {

// gtest finds PrintTo by argument-dependent lookup, so this overload lives in FileEntry's own
// namespace rather than the anonymous one. It lets failed EXPECT_EQ checks on entry vectors print
// readable values. The raw path is printed only when it differs from the display path, and the
// area and kind enums print as their integer values.
void PrintTo(FileEntry const& entry, std::ostream* out)
{
    *out << "{" << entry.path << (entry.raw_path == entry.path ? "" : " raw " + entry.raw_path)
         << " +" << entry.additions << " -" << entry.deletions << " area "
         << static_cast<int>(entry.area) << " kind " << static_cast<int>(entry.kind) << "}";
}

namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

// Registered through AddGlobalTestEnvironment below, so gtest runs its SetUp once before any test
// in the binary. Every repository the tests create then sees the same settings.
class SnapshotEnvironment : public ::testing::Environment {
  public:
    // The variables set here stay in the process environment, so every git command the tests run
    // later inherits them. The overwrite flag 1 replaces any value inherited from the shell.
    void SetUp() override
    {
        isolate_git_configuration();
        // Fixed dates make commits reproducible and keep relative times stable.
        ::setenv("GIT_AUTHOR_DATE", "1600000000 +0000", 1);
        ::setenv("GIT_COMMITTER_DATE", "1600000000 +0000", 1);
    }
};
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new SnapshotEnvironment);

// Opens the repository at `path` and loads it with the chosen strategy. A failure to open is
// reported through EXPECT_OK and yields a default-constructed LoadedSnapshot, so the calling test
// keeps running and fails on its own expectations.
LoadedSnapshot load(fs::path const& path, SnapshotStrategy strategy = SnapshotStrategy::Fast)
{
    auto repository = open_repository(path.string());
    EXPECT_OK(repository);
    if (repository.is_error())
        return {};
    return load_snapshot_from(repository.value().get(), strategy);
}

// Loads with both strategies, checks they agree, and returns the public load's result.
LoadedSnapshot load_checked(fs::path const& path)
{
    // The public load runs first and its result is the one returned; the plain-strategy load that
    // follows is only compared with it. A difference in either the snapshot or the diffs marks the
    // test failed, but the test still receives the public result.
    auto loaded = load_snapshot(path.string());
    EXPECT_OK(loaded);
    if (loaded.is_error())
        return {};
    LoadedSnapshot plain = load(path, SnapshotStrategy::Plain);
    EXPECT_TRUE(plain.snapshot == loaded.value().snapshot) << "strategies disagree on the snapshot";
    EXPECT_TRUE(plain.diffs == loaded.value().diffs) << "strategies disagree on the diffs";
    // release_value moves the value out of `loaded`, which is not used again.
    return loaded.release_value();
}

void commit_all(fs::path const& repo, std::string const& message)
{
    // `add -A` stages new, modified and deleted files alike, so the commit records the working
    // tree exactly as it is on disk.
    git(repo, {"add", "-A"});
    // --allow-empty lets a call with nothing changed still make a commit instead of failing.
    git(repo, {"commit", "-q", "--allow-empty", "-m", message});
}

using EntryKey = std::pair<std::string, ChangeKind>;

// Reduces entries to (path, kind) pairs in a multiset. Order is ignored but duplicates still
// count, so two lists match only if each pair occurs equally often. Line counts, area and raw path
// are dropped, since the CLI comparisons do not check them.
std::multiset<EntryKey> keys(std::vector<FileEntry> const& entries)
{
    std::multiset<EntryKey> result;
    for (auto const& entry : entries)
        result.insert({entry.path, entry.kind});
    return result;
}

// Maps one letter of a porcelain XY code to a ChangeKind. 'A', 'D' and 'R' have their own kinds;
// every other letter, such as 'M' or a type change 'T', becomes Modified.
ChangeKind kind_of(char code)
{
    switch (code) {
    case 'A':
        return ChangeKind::Added;
    case 'D':
        return ChangeKind::Deleted;
    case 'R':
        return ChangeKind::Renamed;
    default:
        return ChangeKind::Modified;
    }
}

// The CLI's view of the work tree, split the way the snapshot splits it. Unmerged paths go into
// `staged`, which is where the snapshot lists conflicts.
struct CliStatus {
    std::multiset<EntryKey> staged, unstaged, untracked;
};

// What `git status --porcelain=v2 -uall` says, in the snapshot's terms. Renamed entries are
// filed under their old path, as libgit2's status reports them.
CliStatus cli_status(fs::path const& repo)
{
    // With -z every record ends in a NUL byte and paths are not quoted, so a path may contain
    // spaces. -uall lists each untracked file rather than its directory, as the snapshot does.
    CliStatus result;
    std::string out = git(repo, {"status", "--porcelain=v2", "-z", "-uall"});
    size_t at = 0;
    // Returns the text up to the next NUL and moves `at` past it. For a rename record, a second
    // call yields the original path, which follows as a field of its own.
    auto next_field = [&] {
        size_t end = out.find('\0', at);
        std::string field = out.substr(at, end - at);
        at = end + 1;
        return field;
    };
    while (at < out.size()) {
        std::string record = next_field();
        // The record's first word gives its type: "?" untracked, "u" unmerged, "1" ordinary
        // change, "2" rename or copy.
        std::istringstream fields(record);
        std::string type;
        fields >> type;
        if (type == "?") {
            // An untracked record is "? <path>", so the path starts at offset 2.
            result.untracked.insert({record.substr(2), ChangeKind::Untracked});
            continue;
        }
        if (type == "u") {
            // An unmerged record has ten space-separated fields before the path: type, XY,
            // submodule state, four modes and three object ids. Dropping ten words leaves the path
            // intact even when it contains spaces.
            std::string rest = record;
            for (int i = 0; i < 10; ++i)
                rest = rest.substr(rest.find(' ') + 1);
            result.staged.insert({rest, ChangeKind::Conflicted});
            continue;
        }
        // The two letters after the type: X compares the index with HEAD (staged), and Y compares
        // the working tree with the index (unstaged). '.' means no change on that side.
        std::string xy = record.substr(2, 2);
        // An ordinary record has eight fields before the path (type, XY, submodule state, three
        // modes, two object ids), and a rename record adds a score, making nine. For "1 .M N...
        // 100644 100644 100644 <id> <id> plain.c", dropping eight words leaves "plain.c".
        int skip = type == "1" ? 8 : 9;
        std::string rest = record;
        for (int i = 0; i < skip; ++i)
            rest = rest.substr(rest.find(' ') + 1);
        // For a type 2 record, the text after the fields is the new name. It is replaced by the
        // original path so that renames are keyed by their old name.
        std::string path = rest;
        if (type == "2")
            path = next_field(); // the original path follows the record
        // A path changed on both sides, such as both.txt in the test below, lands in both sets.
        if (xy[0] != '.')
            result.staged.insert({path, kind_of(xy[0])});
        if (xy[1] != '.')
            result.unstaged.insert({path, kind_of(xy[1])});
    }
    return result;
}

// Added and removed line counts per path from `git diff --numstat`.
std::map<std::string, std::pair<uint32_t, uint32_t>> cli_numstat(fs::path const& repo, bool cached)
{
    // --no-renames makes a renamed file show as a deletion of the old name and an addition of the
    // new one, so each path gets its own counts.
    std::vector<std::string> args = {"diff", "--numstat", "--no-renames"};
    if (cached)
        args.push_back("--cached");
    // Each output line is "<added>\t<removed>\t<path>".
    std::istringstream out(git(repo, args));
    std::map<std::string, std::pair<uint32_t, uint32_t>> counts;
    std::string added, removed, path;
    // getline after std::ws reads the rest of the line as the path, keeping any inner spaces.
    // Binary files report "-" for both counts, which become 0. For example, "2\t1\tplain.c" maps
    // plain.c to {2, 1}.
    while (out >> added >> removed && std::getline(out >> std::ws, path))
        counts[path] = {added == "-" ? 0 : std::stoul(added),
                        removed == "-" ? 0 : std::stoul(removed)};
    return counts;
}

// Writes `count` lines "<prefix> <n>", numbered from 0.
void write_lines(fs::path const& path, int count, std::string const& prefix)
{
    // For example, count 3 with prefix "row" gives "row 0\nrow 1\nrow 2\n". Because numbering
    // starts at 0, "row 20" is the twenty-first line.
    std::string text;
    for (int i = 0; i < count; ++i)
        text += prefix + " " + std::to_string(i) + "\n";
    write_file(path, text);
}

// Each test starts from a new, empty repository of its own.
class LoadSnapshotInRepository : public ::testing::Test {
  protected:
    // gtest calls SetUp before each TEST_F body, so every test gets an initialized repository in
    // its own temporary directory.
    void SetUp() override { init_repository(repo()); }

    // Returns the path by value; the directory itself belongs to `m_dir` and lives as long as the
    // fixture object.
    fs::path repo() const { return m_dir.path(); }

  private:
    TempDir m_dir;
};

TEST(LoadSnapshot, FreshRepository)
{
    // The repository's directory name contains a space, and the load starts in its subdirectory
    // "src". The expectations therefore check that the enclosing repository is found and named
    // after the last component of its work tree.
    TempDir dir;
    fs::path repo = dir.path() / "fresh repo";
    init_repository(repo);
    write_file(repo / "README.md", "hello\n");
    write_file(repo / "src/deep/main.rs", "fn main() {}\n");
    write_file(repo / "staged.txt", "one\ntwo\n");
    git(repo, {"add", "staged.txt"});

    auto loaded = load_checked(repo / "src");
    auto const& s = loaded.snapshot;
    EXPECT_EQ(s.name, "fresh repo");
    // The work tree is reported with a trailing slash.
    EXPECT_EQ(s.workdir, repo.string() + "/");
    EXPECT_EQ(s.head, "(no commits yet)");
    EXPECT_EQ(s.user_name, "Test User");
    EXPECT_EQ(s.user_email, "test@example.com");
    EXPECT_TRUE(s.commits.empty());
    // With no commits the history is empty, yet the graph width is still 1.
    EXPECT_EQ(s.graph_width, 1u);
    // Without commits the staged side is diffed against an empty tree.
    EXPECT_EQ(s.staged,
              (std::vector<FileEntry>{{"staged.txt", std::nullopt, 2, 0, ChangeArea::Staged,
                                       ChangeKind::Added, "staged.txt"}}));
    EXPECT_TRUE(s.unstaged.empty());
    // The untracked files are listed one by one, even inside the otherwise untracked src/deep
    // directory. Each has zero line counts, and vector equality requires them in path order.
    EXPECT_EQ(s.untracked, (std::vector<FileEntry>{
                               {"README.md", std::nullopt, 0, 0, ChangeArea::Untracked,
                                ChangeKind::Untracked, "README.md"},
                               {"src/deep/main.rs", std::nullopt, 0, 0, ChangeArea::Untracked,
                                ChangeKind::Untracked, "src/deep/main.rs"},
                           }));
    // Untracked files get no diff text, so no diff; the staged file has one.
    EXPECT_EQ(loaded.diffs.size(), 1u);
    // find looks up a diff by path and side and gives null when there is none. A file with no
    // history is marked new, and this .txt file gets the language "text".
    auto const* staged = loaded.diffs.find("staged.txt", DiffSide::Staged);
    ASSERT_NE(staged, nullptr);
    EXPECT_TRUE(staged->is_new);
    EXPECT_EQ(staged->language, "text");
}

TEST(LoadSnapshot, WorkingTreeWithASeparateGitDirectory)
{
    // --separate-git-dir puts the repository data in elsewhere.git and leaves only a .git file in
    // the work tree. The load has to follow that file to reach the objects.
    TempDir dir;
    fs::path tree = dir.path() / "tree";
    fs::path git_dir = dir.path() / "elsewhere.git";
    fs::create_directories(tree);
    git(dir.path(),
        {"init", "-q", "-b", "main", "--separate-git-dir", git_dir.string(), tree.string()});
    write_file(tree / "new.txt", "new\n");

    auto s = load_checked(tree).snapshot;
    // Both sides are normalized lexically, so an equivalent spelling of the work tree path still
    // compares equal. The trailing "" keeps the expected path ending in a separator.
    EXPECT_EQ(fs::path(s.workdir).lexically_normal(), (tree / "").lexically_normal());
    ASSERT_EQ(s.untracked.size(), 1u);
    EXPECT_EQ(s.untracked[0].path, "new.txt");
}

// Files outside a sparse checkout are missing from the disk on purpose; like "git status", the
// snapshot does not list them as deleted. A real deletion inside the checkout still shows.
TEST_F(LoadSnapshotInRepository, FilesOutsideTheSparseCheckoutAreNotDeleted)
{
    write_file(repo() / "a.txt", "a\n");
    write_file(repo() / "far/x.txt", "x\n");
    commit_all(repo(), "base");
    // The skip-worktree bit marks far/x.txt as outside the checkout, so its absence from disk is
    // expected. a.txt carries no such bit, so removing it is a real deletion.
    git(repo(), {"update-index", "--skip-worktree", "far/x.txt"});
    fs::remove(repo() / "far/x.txt");
    fs::remove(repo() / "a.txt");

    auto s = load_checked(repo()).snapshot;
    // Only a.txt appears, as an unstaged deletion; the check after it confirms that the CLI
    // reports the same single change.
    EXPECT_EQ(keys(s.unstaged), (std::multiset<EntryKey>{{"a.txt", ChangeKind::Deleted}}));
    EXPECT_EQ(git(repo(), {"status", "--porcelain"}), " D a.txt\n");
}

TEST(LoadSnapshot, OutsideAnyRepositoryFails)
{
    TempDir dir;
    auto loaded = load_snapshot(dir.str());
    ASSERT_TRUE(loaded.is_error());
    // The message is libgit2's own, with no context of ours around it.
    std::string const message = loaded.error().message();
    // The message opens with libgit2's text and closes with the quoted path that was searched. A
    // null cause() shows that no inner error was wrapped around it.
    EXPECT_TRUE(message.starts_with("could not find repository ")) << message;
    EXPECT_TRUE(message.ends_with("'" + dir.str() + "'")) << message;
    EXPECT_EQ(loaded.error().cause(), nullptr);
}

TEST_F(LoadSnapshotInRepository, WorkingTreeChangesMatchTheCli)
{
    // The base commit has one file for each kind of change to come. old_name.txt gets 40 lines, so
    // that its move is paired as a rename. image.bin holds NUL bytes, so it is treated as binary.
    write_file(repo() / "both.txt", "a\nb\nc\n");
    write_file(repo() / "deleted_staged.txt", "x\n");
    write_file(repo() / "deleted_unstaged.txt", "y\n");
    write_lines(repo() / "old_name.txt", 40, "line");
    write_file(repo() / "plain.c", "int a;\nint b;\n");
    write_file(repo() / "image.bin", std::string("\0\1\2", 3));
    commit_all(repo(), "base");

    // both.txt is staged with "B" and then edited further, so it has a staged and an unstaged
    // change at the same time.
    write_file(repo() / "both.txt", "a\nB\nc\n");
    git(repo(), {"add", "both.txt"});
    write_file(repo() / "both.txt", "a\nB\nc\nd\ne\n");
    git(repo(), {"rm", "-q", "deleted_staged.txt"});
    fs::remove(repo() / "deleted_unstaged.txt");
    git(repo(), {"mv", "old_name.txt", "new_name.txt"});
    write_file(repo() / "added.txt", "1\n2\n");
    git(repo(), {"add", "added.txt"});
    write_file(repo() / "plain.c", "int a;\nint c;\nint d;\n");
    write_file(repo() / "image.bin", std::string("\0\1\3", 3));
    // The untracked file sits two levels deep, in directories the index does not know.
    write_file(repo() / "dir/nested/untracked.txt", "u\n");

    auto loaded = load_checked(repo());
    auto const& s = loaded.snapshot;
    EXPECT_EQ(s.head, "main");
    // All three lists are compared with the CLI as multisets of (path, kind), so their order does
    // not matter here.
    CliStatus cli = cli_status(repo());
    EXPECT_EQ(keys(s.staged), cli.staged);
    EXPECT_EQ(keys(s.unstaged), cli.unstaged);
    EXPECT_EQ(keys(s.untracked), cli.untracked);

    // No conflict is involved here, so every staged entry carries ChangeArea::Staged, unlike the
    // conflict case in the next test.
    for (auto const& entry : s.staged)
        EXPECT_EQ(entry.area, ChangeArea::Staged) << entry.path;
    for (auto const& entry : s.unstaged)
        EXPECT_EQ(entry.area, ChangeArea::Unstaged) << entry.path;

    // Line counts on each side match the CLI's. A renamed entry (under its old name) counts
    // nothing, while its diff is a new file under the new name.
    auto check_counts = [&](std::vector<FileEntry> const& entries, bool cached) {
        // The CLI counts are read again for each side: --cached for staged entries, and the plain
        // diff for unstaged ones.
        auto counts = cli_numstat(repo(), cached);
        for (auto const& entry : entries) {
            // A rename keeps its old path with zero counts, and has no numstat line to match: with
            // --no-renames the CLI counts the whole file as deleted.
            if (entry.kind == ChangeKind::Renamed) {
                EXPECT_EQ(entry.additions + entry.deletions, 0u) << entry.path;
                continue;
            }
            // The presence check comes first because operator[] would otherwise insert zero counts
            // and compare against them. An ASSERT inside the lambda returns only from the lambda,
            // so the other side is still checked.
            ASSERT_TRUE(counts.count(entry.path)) << entry.path;
            EXPECT_EQ(entry.additions, counts[entry.path].first) << entry.path;
            EXPECT_EQ(entry.deletions, counts[entry.path].second) << entry.path;
        }
    };
    check_counts(s.staged, true);
    check_counts(s.unstaged, false);

    // The rename's diff is stored under the new name on the staged side, as a new file with 40
    // added lines, one per line of old_name.txt.
    auto const* renamed = loaded.diffs.find("new_name.txt", DiffSide::Staged);
    ASSERT_NE(renamed, nullptr);
    EXPECT_TRUE(renamed->is_new);
    EXPECT_EQ(renamed->additions(), 40u);
    auto const* deleted = loaded.diffs.find("deleted_staged.txt", DiffSide::Staged);
    ASSERT_NE(deleted, nullptr);
    EXPECT_TRUE(deleted->is_deleted);
    // The changed binary file still has a diff entry, but with no hunks.
    auto const* binary = loaded.diffs.find("image.bin", DiffSide::Unstaged);
    ASSERT_NE(binary, nullptr);
    EXPECT_TRUE(binary->is_binary);
    EXPECT_TRUE(binary->hunks.empty());
    // plain.c replaces "int b;" with two lines in one place, which gives a single hunk. It was
    // never staged, so it has no staged diff.
    auto const* source = loaded.diffs.find("plain.c", DiffSide::Unstaged);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->language, "c");
    EXPECT_EQ(source->hunks.size(), 1u);
    EXPECT_EQ(loaded.diffs.find("plain.c", DiffSide::Staged), nullptr);
    // The untracked file has no diff, as in FreshRepository.
    EXPECT_EQ(loaded.diffs.find("dir/nested/untracked.txt", DiffSide::Unstaged), nullptr);
}

TEST_F(LoadSnapshotInRepository, DeletedFileAndUntrackedCopyAreAWorkingTreeRename)
{
    // The file is long enough that the removed original and its untracked copy can be paired by
    // content.
    write_lines(repo() / "before.txt", 30, "row");
    commit_all(repo(), "base");
    // The file is moved on disk only: the index still lists before.txt, and after.txt is
    // untracked.
    fs::rename(repo() / "before.txt", repo() / "after.txt");

    auto s = load_checked(repo()).snapshot;
    // The pair becomes a single unstaged rename under the old name with zero counts. The untracked
    // copy is absorbed into it, which leaves the untracked list empty.
    EXPECT_EQ(s.unstaged,
              (std::vector<FileEntry>{{"before.txt", std::nullopt, 0, 0, ChangeArea::Unstaged,
                                       ChangeKind::Renamed, "before.txt"}}));
    EXPECT_TRUE(s.untracked.empty());
}

TEST_F(LoadSnapshotInRepository, ConflictIsStagedWithAreaUnstaged)
{
    // clash.txt is changed differently on main and on other, so merging other stops at a conflict.
    // calm.txt changes only on main, so it merges without trouble.
    write_file(repo() / "clash.txt", "base\n");
    write_file(repo() / "calm.txt", "calm\n");
    commit_all(repo(), "base");
    git(repo(), {"checkout", "-q", "-b", "other"});
    write_file(repo() / "clash.txt", "theirs\n");
    commit_all(repo(), "theirs");
    git(repo(), {"checkout", "-q", "main"});
    write_file(repo() / "clash.txt", "ours\n");
    write_file(repo() / "calm.txt", "calm\nstill\n");
    commit_all(repo(), "ours");
    // The merge runs through run_command so that its non-zero exit status can be checked.
    EXPECT_NE(run_command({"git", "-C", repo().string(), "merge", "-q", "other"}).status, 0);

    auto s = load_checked(repo()).snapshot;
    EXPECT_EQ(keys(s.staged), cli_status(repo()).staged);
    // The conflicted path sits in the staged list with kind Conflicted, yet its area is Unstaged.
    auto conflicted = std::find_if(s.staged.begin(), s.staged.end(),
                                   [](FileEntry const& e) { return e.path == "clash.txt"; });
    ASSERT_NE(conflicted, s.staged.end());
    EXPECT_EQ(conflicted->kind, ChangeKind::Conflicted);
    EXPECT_EQ(conflicted->area, ChangeArea::Unstaged);
}

// Working trees whose status is easy to get wrong. Each is loaded both ways (the fast load
// must equal the plain one) and its file lists are checked against the CLI.
struct TrickyTree {
    // Passed to SCOPED_TRACE, so every failure names the tree it came from.
    char const* name;
    // The captureless lambdas below convert to this plain function pointer. Each one receives the
    // repository after its base commit.
    void (*change)(fs::path const& repo);
    // The CLI lists type changes, which the snapshot leaves out; it does not look for
    // renames between the index and the working tree, which the snapshot shows; and it calls
    // a renamed and edited file renamed, where the snapshot's first match is "modified".
    bool cli_agrees = true;
};

// Commits a file "a" and a directory "d", each beside a name that sorts before its slash,
// then turns "a" into a directory and "d" into a file.
void swap_file_and_directory(fs::path const& repo)
{
    // "a-b" and "d-x" extend "a" and "d" with '-', which sorts before '/'. In byte order they
    // therefore fall between the file "a" and the contents of "a/".
    write_file(repo / "a", "file\n");
    write_file(repo / "a-b", "1\n");
    write_file(repo / "d/f", "in d\n");
    write_file(repo / "d-x", "2\n");
    commit_all(repo, "a file and a directory");
    // The file has to go before a directory of the same name can be created, and the directory
    // before the file of the same name.
    fs::remove(repo / "a");
    write_file(repo / "a/x", "now a directory\n");
    fs::remove_all(repo / "d");
    write_file(repo / "d", "now a file\n");
}

TEST(LoadSnapshot, TrickyWorkingTreesLoadTheSameBothWays)
{
    // Each tree is built in a new repository whose base commit holds base.txt and the 40-line
    // long.txt; the loop below creates it.
    TrickyTree const trees[] = {
        {"names_that_sort_around_slashes",
         [](fs::path const& repo) {
             // '-' and '.' sort before '/' and '0' sorts after it, so in byte order "a-b", "a.b",
             // "a/b" and "a0" place a directory between files. The path with a space and a
             // non-ASCII letter checks that names come through unquoted.
             write_file(repo / "a-b", "1\n");
             write_file(repo / "a.b", "2\n");
             write_file(repo / "a/b", "3\n");
             write_file(repo / "a0", "4\n");
             write_file(repo / "with space/ü.txt", "5\n");
             git(repo, {"add", "a-b", "a/b"});
             write_file(repo / "a/b", "3 changed\n");
             write_file(repo / "base.txt", "base changed\n");
         }},
        {"staged_rename_with_edit_and_more_changes_after",
         [](fs::path const& repo) {
             // git mv moves long.txt into moved/. Rewriting the same 40 lines plus "extra" and
             // staging them gives a staged rename with an edit. One more unstaged line follows,
             // and base.txt leaves the index only.
             fs::create_directories(repo / "moved");
             git(repo, {"mv", "long.txt", "moved/long.txt"});
             write_lines(repo / "moved/long.txt", 40, "row");
             write_file(repo / "moved/long.txt", read_file(repo / "moved/long.txt") + "extra\n");
             git(repo, {"add", "moved/long.txt"});
             write_file(repo / "moved/long.txt", read_file(repo / "moved/long.txt") + "unstaged\n");
             git(repo, {"rm", "-q", "--cached", "base.txt"});
         },
         false},
        {"ignored_files_and_nested_repository",
         [](fs::path const& repo) {
             // app.log and build/ are ignored and must not show as untracked. vendor/lib is a
             // repository of its own inside the work tree.
             write_file(repo / ".gitignore", "*.log\nbuild/\n");
             write_file(repo / "app.log", "x\n");
             write_file(repo / "build/out.o", "x\n");
             write_file(repo / "src/keep.c", "int x;\n");
             init_repository(repo / "vendor/lib");
             write_file(repo / "vendor/lib/file.txt", "nested\n");
         }},
        {"executable_bit_and_deleted_then_untracked",
         [](fs::path const& repo) {
             // base.txt gains the owner execute bit, which is an unstaged mode change. long.txt
             // leaves the index but stays on disk, making it a staged deletion and an untracked
             // file at once.
             fs::permissions(repo / "base.txt", fs::perms::owner_exec, fs::perm_options::add);
             git(repo, {"rm", "-q", "--cached", "long.txt"});
         }},
        {"case_insensitive_index",
         [](fs::path const& repo) {
             // With core.ignorecase set, Upper.txt is staged while lower.txt stays untracked.
             git(repo, {"config", "core.ignorecase", "true"});
             write_file(repo / "Upper.txt", "u\n");
             write_file(repo / "lower.txt", "l\n");
             git(repo, {"add", "Upper.txt"});
             write_file(repo / "base.txt", "base changed\n");
         }},
        {"file_turned_into_symbolic_link",
         [](fs::path const& repo) {
             // base.txt becomes a symbolic link. The CLI lists this as a type change, which the
             // snapshot leaves out, so the lists are not compared.
             fs::remove(repo / "base.txt");
             fs::create_symlink("long.txt", repo / "base.txt");
             write_file(repo / "other.txt", "o\n");
         },
         false},
        {"staged_symbolic_link_type_change",
         [](fs::path const& repo) {
             // The same link, staged this time, so the type change is on the index side.
             fs::remove(repo / "base.txt");
             fs::create_symlink("long.txt", repo / "base.txt");
             git(repo, {"add", "base.txt"});
         },
         false},
        {"directory_new_in_index_beside_names_that_sort_before_its_slash",
         [](fs::path const& repo) {
             // A new directory "a" is staged beside committed names that sort before "a/",
             // together with an edit to one of those names.
             write_file(repo / "a-b", "1\n");
             write_file(repo / "a.b", "2\n");
             write_file(repo / "a0", "3\n");
             commit_all(repo, "names around a");
             write_file(repo / "a/inner", "new\n");
             write_file(repo / "a.b", "2 changed\n");
             git(repo, {"add", "-A"});
         }},
        {"directory_gone_beside_an_untracked_directory_that_sorts_before_its_slash",
         [](fs::path const& repo) {
             // The committed directory a/ vanishes while an untracked directory a-b/, which sorts
             // before "a/", appears.
             write_file(repo / "a/y/z", "deep\n");
             write_file(repo / "a.b", "1\n");
             commit_all(repo, "a directory and its neighbour");
             fs::remove_all(repo / "a");
             write_file(repo / "a-b/inner", "untracked\n");
             write_file(repo / "a.b", "1 changed\n");
         }},
        {"file_and_directory_swapped_beside_names_that_sort_before_the_slash",
         [](fs::path const& repo) {
             // Beside the swap, the neighbours are edited, and untracked u/new and u-v are added
             // on either side of "u/".
             swap_file_and_directory(repo);
             write_file(repo / "a-b", "1 changed\n");
             write_file(repo / "d-x", "2 changed\n");
             write_file(repo / "u/new", "untracked\n");
             write_file(repo / "u-v", "untracked too\n");
         }},
        {"file_and_directory_swapped_and_staged",
         [](fs::path const& repo) {
             // The same swap, with the whole result staged.
             swap_file_and_directory(repo);
             git(repo, {"add", "-A"});
         }},
        // Enough patches that they are made on two threads, in an order that mixes every
        // kind, on both sides.
        {"many_patches_of_every_kind_on_both_sides",
         [](fs::path const& repo) {
             // There are 240 files of 8 to 12 lines each (8 + i % 5). The contents of blob.bin
             // include NUL bytes, so it is binary.
             for (int i = 0; i < 240; ++i)
                 write_lines(repo / ("f" + std::to_string(i) + ".txt"), 8 + i % 5, "line");
             write_file(repo / "blob.bin", std::string("\0bin\1", 6));
             commit_all(repo, "many files");
             for (int i = 0; i < 240; ++i) {
                 fs::path const file = repo / ("f" + std::to_string(i) + ".txt");
                 // i % 6 chooses the change, so each of the six outcomes covers 40 files: deleted,
                 // appended unstaged, replaced and staged, staged then edited again, turned
                 // binary, or left alone.
                 switch (i % 6) {
                 case 0:
                     fs::remove(file);
                     break;
                 case 1:
                     write_file(file, read_file(file) + "added " + std::to_string(i) + "\n");
                     break;
                 case 2:
                     write_file(file, "replaced\n");
                     // git add takes the name relative to the repository root, which here is just
                     // the file name.
                     git(repo, {"add", file.filename().string()});
                     break;
                 case 3:
                     write_file(file, "staged\n" + read_file(file));
                     git(repo, {"add", file.filename().string()});
                     write_file(file, read_file(file) + "then unstaged\n");
                     break;
                 case 4:
                     write_file(file, std::string("now\0binary", 10));
                     break;
                 default:
                     break;
                 }
             }
             write_file(repo / "blob.bin", std::string("\0bin\2", 6));
         }},
        {"renamed_in_working_tree_only",
         [](fs::path const& repo) {
             // long.txt is moved into new/ and edited on disk only. The CLI does not pair such a
             // move, so the lists are not compared.
             fs::create_directories(repo / "new");
             fs::rename(repo / "long.txt", repo / "new/long.txt");
             write_file(repo / "new/long.txt", read_file(repo / "new/long.txt") + "edited\n");
         },
         false},
    };
    for (auto const& tree : trees) {
        // Adds the tree's name to every failure in this iteration.
        SCOPED_TRACE(tree.name);
        TempDir dir;
        fs::path repo = dir.path();
        init_repository(repo);
        write_file(repo / "base.txt", "base\n");
        write_lines(repo / "long.txt", 40, "row");
        commit_all(repo, "base");
        // The tree's own change runs only after the shared base commit.
        tree.change(repo);

        auto s = load_checked(repo).snapshot;
        CliStatus cli = cli_status(repo);
        // The CLI disagrees for this tree, so the staged list is checked on its own terms:
        // base.txt deleted and long.txt modified, with no entry for moved/long.txt.
        if (std::string(tree.name) == "staged_rename_with_edit_and_more_changes_after") {
            EXPECT_EQ(keys(s.staged),
                      (std::multiset<EntryKey>{{"base.txt", ChangeKind::Deleted},
                                               {"long.txt", ChangeKind::Modified}}));
        }
        if (tree.cli_agrees) {
            EXPECT_EQ(keys(s.staged), cli.staged);
            EXPECT_EQ(keys(s.unstaged), cli.unstaged);
            EXPECT_EQ(keys(s.untracked), cli.untracked);
        }
    }
}

// Sources of attributes and settings that change how a file compares or prints. With each
// one present the fast load must still equal the plain one (it may then not make patches
// from the file contents alone), and the attribute must show in the diff.
struct AttributeSource {
    // Passed to SCOPED_TRACE, so each failure names its source.
    char const* name;
    // Runs after the working-tree edits have been made.
    void (*add)(fs::path const& repo);
    // What the diff of the edited "long.txt" shows with the source in place.
    enum class Shows : uint8_t { Text, Binary, InnerBinary, OneLineChanged } shows = Shows::Text;
};

void commit_path(fs::path const& repo, char const* path)
{
    // -f stages the path even when an ignore rule covers it.
    git(repo, {"add", "-f", path});
    // "-- path" commits only that path, so the earlier edits to long.txt and sub/inner.txt and the
    // deletion of base.txt stay uncommitted.
    git(repo, {"commit", "-q", "-m", std::string("add ") + path, "--", path});
}

TEST(LoadSnapshot, AttributeSourcesLoadTheSameBothWays)
{
    using Shows = AttributeSource::Shows;
    // The user-level attributes file lives under the isolated home. It is removed after each load,
    // so only the xdg_attributes case sees it.
    fs::path const xdg_attributes = isolated_home() / ".config/attributes";
    AttributeSource const sources[] = {
        {"tracked_gitattributes",
         [](fs::path const& repo) {
             // "-diff" makes git treat the matching files as binary in diffs.
             write_file(repo / ".gitattributes", "*.txt -diff\n");
             commit_path(repo, ".gitattributes");
         },
         Shows::Binary},
        {"ignored_gitattributes",
         [](fs::path const& repo) {
             // The attributes file is itself ignored, yet it still applies.
             write_file(repo / ".gitignore", ".gitattributes\n");
             commit_path(repo, ".gitignore");
             write_file(repo / ".gitattributes", "*.txt -diff\n");
         },
         Shows::Binary},
        {"untracked_gitattributes_in_a_folder_of_tracked_files",
         [](fs::path const& repo) { write_file(repo / "sub/.gitattributes", "* -diff\n"); },
         Shows::InnerBinary},
        {"info_attributes",
         [](fs::path const& repo) { write_file(repo / ".git/info/attributes", "*.txt -diff\n"); },
         Shows::Binary},
        {"core_attributes_file",
         [](fs::path const& repo) {
             // The attributes file sits beside the repository, outside the work tree, and is found
             // only through core.attributesFile.
             write_file(repo / "../attributes", "*.txt -diff\n");
             git(repo, {"config", "core.attributesFile", (repo / "../attributes").string()});
         },
         Shows::Binary},
        {"xdg_attributes",
         [](fs::path const&) {
             write_file(isolated_home() / ".config/attributes", "*.txt -diff\n");
         },
         Shows::Binary},
        {"diff_driver",
         [](fs::path const& repo) {
             // A diff driver changes the hunk headers but not whether a file is text, so Shows
             // stays Text.
             write_file(repo / ".gitattributes", "*.txt diff=rows\n");
             commit_path(repo, ".gitattributes");
             git(repo, {"config", "diff.rows.xfuncname", "^(row 1.*)$"});
         }},
        {"autocrlf",
         [](fs::path const& repo) {
             // long.txt is rewritten with CRLF line endings under core.autocrlf. The expected diff
             // shows only the "row twenty" edit, that is, one added line.
             git(repo, {"config", "core.autocrlf", "true"});
             std::string text = read_file(repo / "long.txt");
             std::string crlf;
             for (char c : text)
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             write_file(repo / "long.txt", crlf);
         },
         Shows::OneLineChanged},
        {"eol",
         [](fs::path const& repo) {
             // crlf.txt is rewritten with CRLF endings while core.eol asks for CRLF.
             git(repo, {"config", "core.eol", "crlf"});
             write_file(repo / "crlf.txt", "a\r\nb\r\n");
         }},
        {"abbrev",
         [](fs::path const& repo) {
             // Changes how the CLI shortens object ids; the loads must still agree.
             git(repo, {"config", "core.abbrev", "12"});
         }},
    };
    for (auto const& source : sources) {
        SCOPED_TRACE(source.name);
        TempDir dir;
        // The repository sits in a subdirectory, so "../attributes" lands inside the temporary
        // directory.
        fs::path repo = dir.path() / "repo";
        init_repository(repo);
        write_file(repo / "base.txt", "base\n");
        write_lines(repo / "long.txt", 40, "row");
        write_file(repo / "crlf.txt", "a\nb\n");
        write_lines(repo / "sub/inner.txt", 20, "inner");
        commit_all(repo, "base");
        // One line changed in each of two files, one file deleted.
        write_lines(repo / "long.txt", 40, "row");
        write_file(repo / "long.txt", [&] {
            std::string text = read_file(repo / "long.txt");
            text.replace(text.find("row 20\n"), 7, "row twenty\n");
            return text;
        }());
        write_file(repo / "sub/inner.txt", [&] {
            std::string text = read_file(repo / "sub/inner.txt");
            text.replace(text.find("inner 10\n"), 9, "inner ten\n");
            return text;
        }());
        // The deleted base.txt adds a change that no attribute affects.
        fs::remove(repo / "base.txt");
        source.add(repo);

        auto loaded = load_checked(repo);
        // Removed right after the load, so the next source starts without it. fs::remove on a
        // missing file returns false rather than throwing.
        fs::remove(xdg_attributes);
        FileDiff const* inner = loaded.diffs.find("sub/inner.txt", DiffSide::Unstaged);
        ASSERT_NE(inner, nullptr);
        // sub/inner.txt is binary under any rule that covers it: the "*.txt" rules and the "*"
        // rule inside sub/.
        EXPECT_EQ(inner->is_binary,
                  source.shows == Shows::Binary || source.shows == Shows::InnerBinary);
        FileDiff const* long_diff = loaded.diffs.find("long.txt", DiffSide::Unstaged);
        ASSERT_NE(long_diff, nullptr);
        // long.txt is binary only under the "*.txt" rules, because the sub/ rule does not reach
        // the repository root.
        EXPECT_EQ(long_diff->is_binary, source.shows == Shows::Binary);
        if (source.shows == Shows::OneLineChanged) {
            EXPECT_EQ(long_diff->additions(), 1u);
        }
        if (source.shows == Shows::Text) {
            // In the text cases, the changed row shows as at least one added line.
            EXPECT_GE(long_diff->additions(), 1u);
        }
    }
}

// Writes `count` commits on main with git fast-import: quick even for hundreds.
void import_linear_history(fs::path const& repo, int count)
{
    // The whole stream is built first and sent to fast-import in a single run.
    std::string stream;
    for (int i = 1; i <= count; ++i) {
        // Commit i has the summary "commit i" and the body "body of i".
        std::string message =
            "commit " + std::to_string(i) + "\n\nbody of " + std::to_string(i) + "\n";
        stream += "commit refs/heads/main\n";
        // The times grow by 60 seconds per commit from a fixed base, and the committer's zone
        // differs from the author's.
        stream += "author A U Thor <author@example.com> " + std::to_string(1500000000 + i * 60) +
                  " +0000\n";
        stream += "committer C O Mitter <committer@example.com> " +
                  std::to_string(1500000000 + i * 60) + " +0100\n";
        // "data <n>" must give the exact byte count of the message.
        stream += "data " + std::to_string(message.size()) + "\n" + message;
        // Each commit sets file.txt to its own number and a newline; for i = 12 that is "data
        // 3\n12\n". No "from" line is given, so each commit follows the previous one on main and
        // the history stays linear.
        stream += "M 644 inline file.txt\ndata " + std::to_string(std::to_string(i).size() + 1) +
                  "\n" + std::to_string(i) + "\n\n";
    }
    auto result =
        run_command({"git", "-C", repo.string(), "fast-import", "--quiet"}, {}, {}, stream);
    ASSERT_EQ(result.status, 0) << result.err;
    // fast-import writes only objects and refs; the hard reset brings the index and the work tree
    // to the imported tip.
    git(repo, {"reset", "-q", "--hard", "main"});
}

TEST_F(LoadSnapshotInRepository, HistoryIsCappedAt400AndMatchesTheCli)
{
    // 401 commits, so exactly one falls beyond the cap of 400.
    import_linear_history(repo(), 401);
    // light goes on the second-newest commit and annotated v1 on the third-newest. v1's message is
    // padded with spaces and trailing blank lines.
    git(repo(), {"tag", "light", "main~1"});
    git(repo(), {"tag", "-a", "-m", "  Release one  \n\n", "v1", "main~2"});

    auto s = load_checked(repo()).snapshot;
    ASSERT_EQ(s.commits.size(), 400u);
    // git log with the same limit and order gives one line per commit: the id, its single parent
    // and the commit time.
    std::istringstream log(git(repo(), {"log", "--topo-order", "-400", "--format=%H %P %ct"}));
    for (auto const& commit : s.commits) {
        std::string id, parent;
        int64_t time = 0;
        // Each commit in this chain has exactly one parent, including the 400th, whose parent is
        // the commit left out.
        log >> id >> parent >> time;
        EXPECT_EQ(commit.id, id);
        EXPECT_EQ(commit.parents, std::vector<std::string>{parent});
        EXPECT_EQ(commit.time, time);
        // A linear history keeps every commit in lane 0.
        EXPECT_EQ(commit.lane, 0u);
    }
    auto const& top = s.commits[0];
    EXPECT_EQ(top.summary, "commit 401");
    EXPECT_EQ(top.body, "body of 401");
    EXPECT_EQ(top.author_name, "A U Thor");
    EXPECT_EQ(top.author_email, "author@example.com");
    // The tip carries HEAD and then main, in that order.
    EXPECT_EQ(top.refs,
              (std::vector<RefLabel>{{"HEAD", RefKind::Head}, {"main", RefKind::Branch}}));
    EXPECT_FALSE(top.relative_time.empty());
    EXPECT_TRUE(top.relative_time.ends_with("years ago")) << top.relative_time;
    // A lightweight tag decorates its commit; an annotated one points at the tag object.
    EXPECT_EQ(s.commits[1].refs, (std::vector<RefLabel>{{"light", RefKind::Tag}}));
    EXPECT_TRUE(s.commits[2].refs.empty());
    EXPECT_EQ(s.graph_width, 1u);

    // The tags come as light, then v1. Their targets are seven-character abbreviations, and v1's
    // target is the tag object's id rather than the commit's, so it differs from commits[2].
    ASSERT_EQ(s.tags.size(), 2u);
    EXPECT_EQ(s.tags[0].name, "light");
    EXPECT_EQ(s.tags[0].target, s.commits[1].id.substr(0, 7));
    EXPECT_FALSE(s.tags[0].message.has_value());
    EXPECT_EQ(s.tags[1].name, "v1");
    EXPECT_EQ(s.tags[1].target,
              git(repo(), {"rev-parse", "--short=7", "refs/tags/v1"}).substr(0, 7));
    EXPECT_NE(s.tags[1].target, s.commits[2].id.substr(0, 7));
    // The annotated message comes back without its surrounding spaces and blank lines.
    EXPECT_EQ(s.tags[1].message, "Release one");
}

TEST_F(LoadSnapshotInRepository, UnusableCommitGraphStillGivesFullHistory)
{
    import_linear_history(repo(), 30);
    // Writes a commit-graph file for every reachable commit; the load must still give the same
    // list as git log.
    git(repo(), {"commit-graph", "write", "--reachable"});
    ASSERT_TRUE(fs::exists(repo() / ".git/objects/info/commit-graph"));

    auto s = load_checked(repo()).snapshot;
    // Without a limit, git log lists all 30 commits, so every commit must come back in topological
    // order.
    std::istringstream log(git(repo(), {"log", "--topo-order", "--format=%H"}));
    std::vector<std::string> expected, actual;
    for (std::string id; log >> id;)
        expected.push_back(id);
    for (auto const& commit : s.commits)
        actual.push_back(commit.id);
    EXPECT_EQ(actual, expected);
}

TEST(LoadSnapshot, DetachedHeadBranchesAndUpstreams)
{
    TempDir dir;
    // origin gets three commits, and the clone starts with all three.
    fs::path origin = dir.path() / "origin";
    init_repository(origin);
    for (int i = 0; i < 3; ++i) {
        write_file(origin / "f.txt", std::to_string(i));
        commit_all(origin, "origin " + std::to_string(i));
    }
    fs::path repo = dir.path() / "clone";
    git(dir.path(), {"clone", "-q", origin.string(), repo.string()});
    git(repo, {"config", "user.name", "Test User"});
    git(repo, {"config", "user.email", "test@example.com"});
    // Resetting to the first commit and adding a local one leaves main one commit ahead of
    // origin/main and two behind it.
    git(repo, {"reset", "-q", "--hard", "HEAD~2"});
    write_file(repo / "mine.txt", "mine");
    commit_all(repo, "local work");
    // feature points at the first commit and has no upstream configured.
    git(repo, {"branch", "feature", "HEAD~1"});

    auto s = load_checked(repo).snapshot;
    // Looks a branch up by name and gives null when it is absent; the ASSERT_NE checks guard each
    // use before the dereference.
    auto branch = [&](std::string const& name) -> BranchEntry const* {
        auto it = std::find_if(s.branches.begin(), s.branches.end(),
                               [&](auto const& b) { return b.name == name; });
        return it == s.branches.end() ? nullptr : &*it;
    };
    ASSERT_NE(branch("main"), nullptr);
    EXPECT_TRUE(branch("main")->is_current);
    EXPECT_EQ(branch("main")->upstream, "origin/main");
    EXPECT_EQ(branch("main")->ahead, 1u);
    EXPECT_EQ(branch("main")->behind, 2u);
    // target is the tip's seven-character abbreviation; git's output is cut to seven characters,
    // which also drops its newline.
    EXPECT_EQ(branch("main")->target, git(repo, {"rev-parse", "--short=7", "main"}).substr(0, 7));
    ASSERT_NE(branch("feature"), nullptr);
    EXPECT_FALSE(branch("feature")->upstream.has_value());
    EXPECT_EQ(branch("feature")->ahead + branch("feature")->behind, 0u);
    ASSERT_NE(branch("origin/main"), nullptr);
    EXPECT_TRUE(branch("origin/main")->is_remote);
    EXPECT_FALSE(branch("origin/main")->is_current);
    EXPECT_EQ(s.remotes, (std::vector<RemoteEntry>{{"origin", origin.string()}}));
    // Both tips are walked: the local commit and the two origin commits it lacks.
    EXPECT_EQ(s.commits.size(), 4u);
    // The two tips diverge after the first commit, so drawing them takes two lanes.
    EXPECT_EQ(s.graph_width, 2u);

    // Detaches at the commit before the local one, so the head label names that commit and no
    // branch is current.
    git(repo, {"checkout", "-q", "--detach", "HEAD~1"});
    auto detached = load_checked(repo).snapshot;
    EXPECT_EQ(detached.head,
              "detached @ " + git(repo, {"rev-parse", "--short=7", "HEAD"}).substr(0, 7));
    for (auto const& b : detached.branches)
        EXPECT_FALSE(b.is_current) << b.name;
}

TEST_F(LoadSnapshotInRepository, StashesNewestFirst)
{
    write_file(repo() / "f.txt", "1\n");
    commit_all(repo(), "base");
    write_file(repo() / "f.txt", "2\n");
    // A push without -m gets git's default "WIP on main:" message; the second push carries its
    // own.
    git(repo(), {"stash", "push", "-q"});
    write_file(repo() / "f.txt", "3\n");
    git(repo(), {"stash", "push", "-q", "-m", "my own words"});

    auto s = load_checked(repo()).snapshot;
    // Index 0 is the newest stash, the one with the custom message.
    ASSERT_EQ(s.stashes.size(), 2u);
    EXPECT_EQ(s.stashes[0].index, 0u);
    EXPECT_EQ(s.stashes[0].message, "On main: my own words");
    // The custom message yields an empty branch, while the default one yields "main".
    EXPECT_EQ(s.stashes[0].branch, "");
    EXPECT_EQ(s.stashes[1].index, 1u);
    EXPECT_TRUE(s.stashes[1].message.starts_with("WIP on main: ")) << s.stashes[1].message;
    EXPECT_EQ(s.stashes[1].branch, "main");
}

TEST(LoadSnapshot, BareRepositoryHasHistoryButNoFiles)
{
    TempDir dir;
    // A bare clone of a one-commit repository with one tag and an "origin" remote.
    fs::path origin = dir.path() / "origin";
    init_repository(origin);
    write_file(origin / "f.txt", "1\n");
    commit_all(origin, "base");
    git(origin, {"tag", "t1"});
    fs::path bare = dir.path() / "bare.git";
    git(dir.path(), {"clone", "-q", "--bare", origin.string(), bare.string()});

    auto s = load_checked(bare).snapshot;
    // A bare repository has no work tree, so the name, workdir and all three file lists are empty
    // while history, tags, remotes and branches remain.
    EXPECT_EQ(s.name, "");
    EXPECT_EQ(s.workdir, "");
    EXPECT_EQ(s.head, "main");
    EXPECT_TRUE(s.staged.empty() && s.unstaged.empty() && s.untracked.empty());
    EXPECT_EQ(s.commits.size(), 1u);
    EXPECT_EQ(s.tags.size(), 1u);
    EXPECT_EQ(s.remotes.size(), 1u);
    EXPECT_FALSE(s.branches.empty());
}

TEST_F(LoadSnapshotInRepository, InvalidUtf8IsReplaced)
{
    // git commit would re-encode the message as Latin-1; fast-import stores the bytes as given.
    std::string message = "caf\xe9 summary\n\nbody \xff here\n";
    // A single root commit whose summary, body and author contain bytes that are not valid UTF-8.
    // The data count covers the message bytes exactly.
    std::string stream =
        "commit refs/heads/main\nauthor Jos\xe9 <j\xff@example.com> 1500000000 +0000\n"
        "committer C <c@example.com> 1500000000 +0000\ndata " +
        std::to_string(message.size()) + "\n" + message + "\n";
    auto imported =
        run_command({"git", "-C", repo().string(), "fast-import", "--quiet"}, {}, {}, stream);
    ASSERT_EQ(imported.status, 0) << imported.err;
    // An untracked file whose name also contains such a byte.
    write_file(repo() / "na\xefve.txt", "x\n");

    auto s = load_checked(repo()).snapshot;
    ASSERT_EQ(s.commits.size(), 1u);
    // Each invalid byte in the summary and body becomes the same three-byte sequence, and the
    // valid text around it is kept.
    EXPECT_EQ(s.commits[0].summary, "caf\xEF\xBF\xBD summary");
    EXPECT_EQ(s.commits[0].body, "body \xEF\xBF\xBD here");
    // An identity that is not valid UTF-8 is not shown garbled.
    EXPECT_EQ(s.commits[0].author_name, "?");
    EXPECT_EQ(s.commits[0].author_email, "");
    ASSERT_EQ(s.untracked.size(), 1u);
    // The untracked path gets the same replacement as the commit text.
    EXPECT_EQ(s.untracked[0].path, "na\xEF\xBF\xBDve.txt");
}

TEST_F(LoadSnapshotInRepository, NamesThatAreNotUtf8AreLeftOut)
{
    write_file(repo() / "f.txt", "1\n");
    commit_all(repo(), "base");
    // The first 40 characters of rev-parse's output are the full commit id, without the newline.
    std::string const head = git(repo(), {"rev-parse", "HEAD"}).substr(0, 40);
    // One tag ref whose name is not UTF-8, and a plain one beside it.
    git(repo(), {"update-ref", "refs/tags/caf\xe9", head});
    git(repo(), {"tag", "plain", head});
    // An annotated tag whose message is Latin-1, written as git stores it.
    std::string const tag_object = "object " + head +
                                   "\ntype commit\ntag latin\ntagger T <t@example.com> "
                                   "1600000000 +0000\n\ncaf\xe9 release\n";
    // hash-object -t tag -w stores the text as a tag object and prints its id, which update-ref
    // then points refs/tags/latin at.
    auto made =
        run_command({"git", "-C", repo().string(), "hash-object", "-t", "tag", "-w", "--stdin"}, {},
                    {}, tag_object);
    ASSERT_EQ(made.status, 0) << made.err;
    git(repo(), {"update-ref", "refs/tags/latin", made.out.substr(0, 40)});
    // A remote and an upstream branch whose names are not UTF-8.
    git(repo(), {"config", "remote.r\xff.url", "/nowhere"});
    // origin is a valid remote, while main's upstream names a remote-tracking branch whose name is
    // not UTF-8.
    git(repo(), {"config", "remote.origin.url", "/elsewhere"});
    git(repo(), {"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
    git(repo(), {"update-ref", "refs/remotes/origin/up\xff", head});
    git(repo(), {"config", "branch.main.remote", "origin"});
    git(repo(), {"config", "branch.main.merge", "refs/heads/up\xff"});

    auto s = load_checked(repo()).snapshot;
    std::vector<std::string> tag_names;
    for (auto const& tag : s.tags)
        tag_names.push_back(tag.name);
    // Only the two tags with UTF-8 names are listed, sorted by name.
    EXPECT_EQ(tag_names, (std::vector<std::string>{"latin", "plain"}));
    ASSERT_EQ(s.tags.size(), 2u);
    // The tag whose message is not UTF-8 keeps its entry, but has no message. Its target is the
    // tag object's abbreviated id.
    EXPECT_FALSE(s.tags[0].message.has_value());
    EXPECT_EQ(s.tags[0].target, made.out.substr(0, 7));
    // The remote with the non-UTF-8 name is left out.
    EXPECT_EQ(s.remotes, (std::vector<RemoteEntry>{{"origin", "/elsewhere"}}));
    auto main = std::find_if(s.branches.begin(), s.branches.end(),
                             [](BranchEntry const& b) { return b.name == "main"; });
    ASSERT_NE(main, s.branches.end());
    EXPECT_TRUE(main->is_current);
    // main is still current, but its upstream, whose name is not UTF-8, is dropped.
    EXPECT_FALSE(main->upstream.has_value());
}

TEST_F(LoadSnapshotInRepository, CommitInDeclaredEncodingIsConvertedLikeTheCli)
{
    write_file(repo() / "f.txt", "1\n");
    git(repo(), {"add", "f.txt"});
    // -c i18n.commitEncoding=ISO-8859-1 makes git record that encoding in the commit and keep the
    // message bytes as given. The author name comes in through the environment.
    auto result = run_command({"git", "-C", repo().string(), "-c", "i18n.commitEncoding=ISO-8859-1",
                               "commit", "-q", "-m", "Caf\xe9 cr\xe8me\n\nna\xefve body"},
                              {}, {"GIT_AUTHOR_NAME=Jos\xe9"});
    ASSERT_EQ(result.status, 0) << result.err;

    auto s = load_checked(repo()).snapshot;
    ASSERT_EQ(s.commits.size(), 1u);
    // The summary, body and author come back in UTF-8, and the last check compares them with git
    // log's own conversion.
    EXPECT_EQ(s.commits[0].summary, "Café crème");
    EXPECT_EQ(s.commits[0].body, "naïve body");
    EXPECT_EQ(s.commits[0].author_name, "José");
    EXPECT_EQ(s.commits[0].summary + "\n" + s.commits[0].author_name + "\n",
              git(repo(), {"log", "-1", "--format=%s%n%an"}));
}

TEST_F(LoadSnapshotInRepository, NeverWritesToTheRepository)
{
    // A staged g.txt, an unstaged f.txt and an untracked u.txt make the load read the index, both
    // diff sides and the untracked files.
    write_file(repo() / "f.txt", "1\n");
    commit_all(repo(), "base");
    write_file(repo() / "f.txt", "2\n");
    write_file(repo() / "g.txt", "new\n");
    git(repo(), {"add", "g.txt"});
    write_file(repo() / "u.txt", "untracked\n");
    // Make the index's stat data stale so that a refreshing reader would rewrite it.
    fs::last_write_time(repo() / "f.txt",
                        fs::last_write_time(repo() / "f.txt") + std::chrono::seconds(5));

    // The listing of .git is taken before and after the load; any file added, removed or rewritten
    // would change it.
    auto before = file_listing(repo() / ".git");
    (void)load_checked(repo());
    EXPECT_EQ(file_listing(repo() / ".git"), before);
}

} // namespace
} // namespace git_client

namespace git_client {
namespace {

// A truncated loose object (a crash or a full disk) makes libgit2's own reader spin forever,
// so the snapshot must load with what it can read, in bounded time, and write nothing.
TEST(SnapshotOfDamagedRepository, TruncatedObjectsLoadWithWhatCanBeRead)
{
    struct Case {
        char const* name;
        char const* object; // a revision naming the object to cut short
    } const cases[] = {
        {"HEAD commit", "HEAD"},
        {"root tree", "HEAD^{tree}"},
        {"blob of a modified file", "HEAD:changed.txt"},
        {"blob of an unchanged file", "HEAD:same.txt"},
    };
    // Each case damages one object in a new repository that has a modified, an unchanged and a new
    // file.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        init_repository(dir.path());
        write_file(dir.path() / "same.txt", "same\n");
        write_file(dir.path() / "changed.txt", "one\n");
        git(dir.path(), {"add", "-A"});
        git(dir.path(), {"commit", "-q", "-m", "base"});
        write_file(dir.path() / "changed.txt", "two\n");
        write_file(dir.path() / "new.txt", "new\n");
        // rev-parse names the object's loose file: its first two hex characters are the directory,
        // the rest the file name.
        std::string hex = git(dir.path(), {"rev-parse", c.object}).substr(0, 40);
        fs::path object = dir.path() / ".git/objects" / hex.substr(0, 2) / hex.substr(2);
        // Loose objects are stored read-only, so write permission is added before the file is cut
        // to 10 bytes.
        fs::permissions(object, fs::perms::owner_write, fs::perm_options::add);
        fs::resize_file(object, 10);
        // A long listing with full times records each file's size and modification time, so any
        // write during the loads shows as a difference.
        auto const listing = run_command({"sh", "-c", "ls -lR --full-time .git"}, dir.path()).out;

        // Each strategy runs in a child process under a limit of 20 given to run_in_child. Only a
        // child that reports 0 passes, so a hang fails.
        for (auto strategy : {SnapshotStrategy::Fast, SnapshotStrategy::Plain}) {
            // Loaded, or refused with an error that names the damage.
            auto outcome = run_in_child(
                [&] {
                    // The plain load's result is ignored: returning at all counts as success.
                    if (strategy == SnapshotStrategy::Plain) {
                        (void)load(dir.path(), strategy);
                        return 0;
                    }
                    auto loaded = load_snapshot(dir.str());
                    if (loaded.is_ok())
                        return 0;
                    // A refusal must name the damage somewhere in its error chain.
                    return loaded.error().chain().find("is damaged") != std::string::npos ? 0 : 1;
                },
                20);
            EXPECT_EQ(outcome, 0) << "no outcome means the load hung";
        }
        EXPECT_EQ(run_command({"sh", "-c", "ls -lR --full-time .git"}, dir.path()).out, listing)
            << "the load wrote to the repository";
    }
}

// Reloads through SnapshotLoader against full loads.

// Checks that the loader's load, given `changed`, equals a full load made now.
void expect_same_as_full_load(SnapshotLoader& loader, fs::path const& repo,
                              std::vector<std::string> const& changed,
                              SnapshotLoader::Scope scope = SnapshotLoader::Scope::ChangedPaths)
{
    // A failed ASSERT returns only from this helper, so callers check HasFailure to stop.
    auto reloaded = loader.load(changed, scope);
    ASSERT_OK(reloaded);
    // The full load is made after the reload, so both read the same state of the repository.
    auto full = load_snapshot(repo.string());
    ASSERT_OK(full);
    // The snapshot and the diffs are compared separately, so the message says which one differs.
    EXPECT_TRUE(reloaded.value().snapshot == full.value().snapshot)
        << "the snapshots differ after a change of " << ::testing::PrintToString(changed);
    EXPECT_TRUE(reloaded.value().diffs == full.value().diffs)
        << "the diffs differ after a change of " << ::testing::PrintToString(changed);
}

// A loader on `repo` that has made its first load, checked against a full load; nullopt
// when the repository cannot be opened.
std::optional<SnapshotLoader> open_loader(fs::path const& repo)
{
    // A failure to open is reported through EXPECT_OK, and the caller's ASSERT_TRUE on the empty
    // optional stops the test.
    auto opened = SnapshotLoader::open(repo.string());
    EXPECT_OK(opened);
    if (opened.is_error())
        return std::nullopt;
    std::optional<SnapshotLoader> loader(opened.release_value());
    // The first load is given no changed paths and must already equal a full load.
    expect_same_as_full_load(*loader, repo, {});
    return loader;
}

std::string lines(std::mt19937& random, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(random() % 50) + "\n";
    return text;
}

// One random change to the repository; returns the working-tree paths it touched (none for
// changes made only inside the git directory).
std::vector<std::string> random_change(std::mt19937& random, fs::path const& repo,
                                       std::vector<std::string> const& names)
{
    // The file name is drawn before the kind of step, so each seed replays the same sequence every
    // run.
    std::string const name = names[random() % names.size()];
    fs::path const file = repo / name;
    // Fourteen outcomes, three of which rewrite the file.
    switch (random() % 14) {
    case 0:
    case 1:
    case 2:
        write_file(file, lines(random, 1 + static_cast<int>(random() % 30)));
        return {name};
    case 3:
        // Appends to the file when it exists, otherwise brings it back.
        if (fs::exists(file))
            write_file(file, read_file(file) + "appended\n");
        else
            write_file(file, "back\n");
        return {name};
    case 4:
        fs::remove(file);
        return {name};
    case 5:
        // -A with a path stages a deletion too, and -f stages even an ignored file. Only the index
        // changes, so no path is reported.
        git(repo, {"add", "-A", "-f", "--", name});
        return {};
    case 6:
        git(repo, {"reset", "-q", "--", name});
        return {};
    case 7:
        // A commit changes only the index, HEAD and objects inside the git directory, so no path
        // is reported.
        git(repo, {"add", "-A"});
        git(repo, {"commit", "-q", "--allow-empty", "-m", "step"});
        return {};
    case 8:
        // -f moves one of three side branches to HEAD, or creates it.
        git(repo, {"branch", "-f", "side-" + std::to_string(random() % 3)});
        return {};
    case 9:
        if (fs::exists(file)) {
            fs::permissions(file, fs::perms::owner_exec,
                            random() % 2 ? fs::perm_options::add : fs::perm_options::remove);
        }
        return {name};
    case 10:
        // The rule alternates between ignoring *.log files and ignoring the whole d1/ directory;
        // tracked files there stay tracked.
        write_file(repo / ".gitignore", random() % 2 ? "*.log\n" : "d1/\n");
        return {".gitignore"};
    case 11: {
        // A whole directory gone, named by the directory alone.
        std::string const folder = "d" + std::to_string(random() % 3);
        fs::remove_all(repo / folder);
        return {folder};
    }
    case 12:
        // Toggles the file between empty and two CRLF lines.
        write_file(file, read_file(file).empty() ? "x\r\ny\r\n" : "");
        return {name};
    default: {
        // A new file in a directory that may have been removed: the directory is new too.
        std::string const created = "d2/new" + std::to_string(random() % 4) + ".log";
        // Checked before the write creates d2.
        bool const new_folder = !fs::exists(repo / "d2");
        write_file(repo / created, "log\n");
        if (new_folder)
            return {"d2"};
        return {created};
    }
    }
}

TEST(SnapshotLoader, RandomEditSequencesLoadAsAFullLoadDoes)
{
    std::vector<std::string> const names = {"top.txt",   "d0/a.txt", "d0/b.c",   "d1/c.txt",
                                            "d1/e/f.rs", "d2/g.txt", "d2/h.txt", "z.md"};
    // Three seeds, each on a new repository with the eight files committed.
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        TempDir dir;
        fs::path const repo = dir.path();
        init_repository(repo);
        for (auto const& name : names)
            write_file(repo / name, lines(random, 20));
        git(repo, {"add", "-A"});
        git(repo, {"commit", "-q", "-m", "base"});

        auto loader = open_loader(repo);
        ASSERT_TRUE(loader);
        for (int step = 0; step < 40; ++step) {
            auto changed = random_change(random, repo, names);
            SCOPED_TRACE("step " + std::to_string(step));
            expect_same_as_full_load(*loader, repo, changed);
            // HasFailure ends the whole test at the first differing step, skipping the remaining
            // seeds, so a report shows one failure instead of a cascade.
            if (::testing::Test::HasFailure())
                return;
        }
        // A final reload that reads everything must still equal a full load.
        expect_same_as_full_load(*loader, repo, {}, SnapshotLoader::Scope::Everything);
    }
}

// Reloads after working-tree changes only, where a reload re-diffs the named paths and takes
// the other files over: edits, removals, mode changes, binary and untracked files, new
// ignore rules, and renames made across two reloads.
TEST(SnapshotLoader, RandomWorkingTreeEditsLoadAsAFullLoadDoes)
{
    std::vector<std::string> const names = {"top.txt",   "d0/a.txt",  "d0/b.c",   "d1/c.txt",
                                            "d1/e/f.rs", "d2/g.txt",  "d2/h.txt", "z.md",
                                            "u/new.txt", "u/v/w.txt", "d0/x.log", "bin.dat"};
    for (unsigned seed : {11u, 12u, 13u, 14u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        TempDir dir;
        fs::path const repo = dir.path();
        init_repository(repo);
        // Only the first eight names are committed. The last four start absent, so writing them
        // creates untracked files, some in new folders.
        for (size_t i = 0; i < 8; ++i)
            write_file(repo / names[i], lines(random, 20));
        git(repo, {"add", "-A"});
        git(repo, {"commit", "-q", "-m", "base"});
        // A staged change, so that taken-over files pair with the staged side.
        write_file(repo / "d0/a.txt", lines(random, 10));
        git(repo, {"add", "d0/a.txt"});

        auto loader = open_loader(repo);
        ASSERT_TRUE(loader);
        for (int step = 0; step < 60; ++step) {
            std::string const name = names[random() % names.size()];
            fs::path const file = repo / name;
            // A file in a new folder is named by the outermost new folder, as a watcher does.
            fs::path named = name;
            // For "u/v/w.txt" with no u/ on disk, the loop climbs to "u". The name is worked out
            // before the change, just as a watcher would see it.
            while (named.has_parent_path() && !fs::exists(repo / named.parent_path()))
                named = named.parent_path();
            std::vector<std::string> changed{named.string()};
            // Eight outcomes, each chosen with equal odds.
            switch (random() % 8) {
            case 0:
            case 1:
                fs::create_directories(file.parent_path());
                write_file(file, lines(random, 1 + static_cast<int>(random() % 30)));
                break;
            case 2:
                fs::remove(file);
                break;
            case 3:
                if (fs::exists(file)) {
                    fs::permissions(file, fs::perms::owner_exec,
                                    random() % 2 ? fs::perm_options::add
                                                 : fs::perm_options::remove);
                }
                break;
            case 4:
                fs::create_directories(file.parent_path());
                write_file(file, std::string("\0binary\0", 8) + lines(random, 2));
                break;
            case 5: {
                // A copy of another file under a new name: a rename once its origin is gone.
                std::string const other = names[random() % names.size()];
                // Copies another existing file. Once the original is removed in a later step, the
                // pair becomes a rename.
                if (fs::exists(repo / other) && other != name) {
                    fs::create_directories(file.parent_path());
                    write_file(file, read_file(repo / other));
                }
                break;
            }
            case 6:
                // Only the ignore file itself is named, although its rule changes which other
                // files count as untracked.
                write_file(repo / ".gitignore", random() % 2 ? "*.log\n" : "u/v/\n");
                changed = {".gitignore"};
                break;
            default:
                // info/exclude lies inside the git directory, so the reload gets no hint at all.
                write_file(repo / ".git/info/exclude", random() % 2 ? "*.dat\n" : "");
                changed.clear();
                break;
            }
            SCOPED_TRACE("step " + std::to_string(step));
            expect_same_as_full_load(*loader, repo, changed);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// What is ignored also follows files that no working-tree hint names: info/exclude and the
// file that core.excludesFile names.
TEST(SnapshotLoader, IgnoreFilesOutsideTheWorkingTreeNeedNoHint)
{
    TempDir dir;
    fs::path const repo = dir.path() / "repo";
    fs::create_directories(repo);
    init_repository(repo);
    write_file(repo / "a.txt", "one\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "base"});
    // The excludes file sits outside the repository directory, named by core.excludesFile, and
    // starts empty.
    fs::path const excludes = dir.path() / "excludes";
    write_file(excludes, "");
    git(repo, {"config", "core.excludesFile", excludes.string()});
    write_file(repo / "a.txt", "one changed\n");
    write_file(repo / "note.tmp", "scratch\n");
    write_file(repo / "build.out", "output\n");
    auto opened = open_loader(repo);
    ASSERT_TRUE(opened);
    SnapshotLoader& loader = *opened;

    // Each change is made inside the git directory or outside the work tree, and the reload gets
    // no hints.
    write_file(repo / ".git/info/exclude", "*.tmp\n");
    expect_same_as_full_load(loader, repo, {});
    write_file(excludes, "*.out\n");
    expect_same_as_full_load(loader, repo, {});
    write_file(repo / ".git/info/exclude", "");
    expect_same_as_full_load(loader, repo, {});
    auto last = loader.load({});
    ASSERT_OK(last);
    // At the end, info/exclude is empty and the excludes file ignores *.out. build.out is
    // therefore hidden and only note.tmp remains untracked.
    EXPECT_EQ(last.value().snapshot.untracked.size(), 1u);
}

// A file removed in one reload and its copy created in the next make a rename in the working
// tree, which only the whole diff shows.
TEST(SnapshotLoader, RenameMadeAcrossTwoReloadsShows)
{
    TempDir dir;
    fs::path const repo = dir.path();
    init_repository(repo);
    // Five distinct lines, so the copy matches the original exactly.
    std::string const text = "alpha\nbeta\ngamma\ndelta\nepsilon\n";
    write_file(repo / "old.txt", text);
    write_file(repo / "other.txt", "other\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "base"});
    // other.txt is modified, so the unstaged list has a second entry to sort against.
    write_file(repo / "other.txt", "other changed\n");
    auto opened = open_loader(repo);
    ASSERT_TRUE(opened);
    SnapshotLoader& loader = *opened;

    fs::remove(repo / "old.txt");
    // On its own, the removal is a plain deletion.
    expect_same_as_full_load(loader, repo, {"old.txt"});
    write_file(repo / "new.txt", text);
    // Once the copy exists, the pair shows as a rename only after this reload.
    expect_same_as_full_load(loader, repo, {"new.txt"});
    auto renamed = loader.load({});
    ASSERT_OK(renamed);
    auto const& unstaged = renamed.value().snapshot.unstaged;
    // Two entries: the rename under "old.txt", which sorts before "other.txt", then other.txt's
    // modification.
    ASSERT_EQ(unstaged.size(), 2u);
    EXPECT_EQ(unstaged[0].kind, ChangeKind::Renamed);
    fs::remove(repo / "new.txt");
    // Removing the copy turns the rename back into a deletion.
    expect_same_as_full_load(loader, repo, {"new.txt"});
}

// A submodule's state comes from inside it, which the reload compares anew each time while
// it takes the other files over.
TEST(SnapshotLoader, SubmoduleChangesShowInReloads)
{
    TempDir dir;
    fs::path const library = dir.path() / "library";
    fs::path const repo = dir.path() / "repo";
    fs::create_directories(library);
    fs::create_directories(repo);
    make_submodule_library(library);
    init_repository(repo);
    write_file(repo / "a.txt", "a\n");
    // Adds the library as a submodule at "sub" before the base commit.
    submodule_add(repo, library, "sub");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "base"});
    write_file(repo / "a.txt", "a changed\n");
    auto opened = open_loader(repo);
    ASSERT_TRUE(opened);
    SnapshotLoader& loader = *opened;

    // An edit inside the submodule's work tree, named by its path within the outer work tree.
    write_file(repo / "sub/lib.txt", "edited inside\n");
    expect_same_as_full_load(loader, repo, {"sub/lib.txt"});
    write_file(repo / "a.txt", "a changed again\n");
    expect_same_as_full_load(loader, repo, {"a.txt"});
    // Moving the submodule's HEAD back one commit changes its recorded state. The hint names
    // sub/lib.txt, the file the checkout rewrote.
    git(repo / "sub", {"checkout", "-q", "-f", "HEAD~1"});
    expect_same_as_full_load(loader, repo, {"sub/lib.txt"});
    write_file(repo / "b.txt", "b\n");
    expect_same_as_full_load(loader, repo, {"b.txt"});
}

// The git directory's own changes need no hint: a commit, a new branch, an index written by
// another program and a configuration change all show in the next load.
TEST(SnapshotLoader, ChangesInsideTheGitDirectoryNeedNoHint)
{
    TempDir dir;
    fs::path const repo = dir.path();
    init_repository(repo);
    write_file(repo / "a.txt", "one\n");
    write_file(repo / "b.txt", "two\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "base"});
    auto opened = open_loader(repo);
    ASSERT_TRUE(opened);
    SnapshotLoader& loader = *opened;

    write_file(repo / "a.txt", "one changed\n");
    expect_same_as_full_load(loader, repo, {"a.txt"});
    // Staging, committing, tagging and a configuration change are each reloaded without hints.
    git(repo, {"add", "a.txt"});
    expect_same_as_full_load(loader, repo, {});
    git(repo, {"commit", "-q", "-m", "second"});
    expect_same_as_full_load(loader, repo, {});
    git(repo, {"tag", "v1"});
    git(repo, {"config", "user.name", "Someone Else"});
    expect_same_as_full_load(loader, repo, {});
    // CRLF content is written before autocrlf is turned on, and the reload is given a.txt as its
    // hint.
    write_file(repo / "a.txt", "one\r\nchanged\r\n");
    git(repo, {"config", "core.autocrlf", "true"});
    expect_same_as_full_load(loader, repo, {"a.txt"});
    write_file(repo / ".gitattributes", "*.txt -diff\n");
    write_file(repo / "b.txt", "two changed\n");
    // The attributes file and b.txt change in one step, and the hints name both.
    expect_same_as_full_load(loader, repo, {".gitattributes", "b.txt"});
}

// The repository the index-change cases start from: a staged change (keep.txt), a file with
// two unstaged hunks (a.txt), an untracked file, and files for the index to change.
void make_index_change_fixture(fs::path const& repo)
{
    init_repository(repo);
    std::string text;
    for (int i = 1; i <= 20; ++i)
        text += "line " + std::to_string(i) + "\n";
    write_file(repo / "a.txt", text);
    write_file(repo / "b.txt", "bee\n");
    write_file(repo / "c.sh", "echo sea\n");
    write_file(repo / "d/e.txt", "one\ntwo\nthree\n");
    write_file(repo / "keep.txt", "kept\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "base"});
    write_file(repo / "d/e.txt", "one\ntwo\nthree\nfour\n");
    // The second commit changes d/e.txt, so HEAD~1 exists with a different tree for the soft-reset
    // case.
    git(repo, {"commit", "-q", "-am", "second"});
    write_file(repo / "keep.txt", "kept, changed\n");
    git(repo, {"add", "keep.txt"});
    std::string edited = text;
    edited.replace(edited.find("line 2\n"), 7, "line two\n");
    edited.replace(edited.find("line 18\n"), 8, "line eighteen\n");
    write_file(repo / "a.txt", edited);
    write_file(repo / "u.txt", "untracked\n");
}

// A conflict in d/e.txt waits on branch "other"; nothing is staged, so that git merges.
void prepare_conflict(fs::path const& repo)
{
    // The reset unstages keep.txt. a.txt's edits stay in the work tree, and the merge leaves them
    // alone because other does not touch a.txt.
    git(repo, {"reset", "-q"});
    git(repo, {"checkout", "-q", "-b", "other"});
    write_file(repo / "d/e.txt", "one\ntwo\nthree\nfour on other\n");
    // "-- d/e.txt" commits only that file, leaving the other edits in place.
    git(repo, {"commit", "-q", "-m", "other", "--", "d/e.txt"});
    git(repo, {"checkout", "-q", "main"});
    write_file(repo / "d/e.txt", "one\ntwo\nthree\nfour on main\n");
    git(repo, {"commit", "-q", "-m", "main", "--", "d/e.txt"});
}

void merge_with_conflict(fs::path const& repo)
{
    // run_command's second argument is the directory to run in, and the status is returned rather
    // than checked.
    auto merged = run_command({"git", "merge", "-q", "other"}, repo);
    EXPECT_NE(merged.status, 0) << "the merge was meant to stop at a conflict";
    EXPECT_TRUE(read_file(repo / "d/e.txt").find("<<<<<<<") != std::string::npos);
}

// Each of the window's own index operations, made with the git CLI after a first load, then
// reloaded with the working-tree paths the command touched: the reload gives what a full
// load gives, and re-checks only the changed paths where no conflict is involved.
TEST(SnapshotLoader, IndexChangesReloadOnlyTheChangedPaths)
{
    using Reading = SnapshotLoader::Reading;
    using Step = std::function<std::vector<std::string>(fs::path const&)>;
    // `working_tree` and `staged` are the readings that last_load must report for the reload after
    // `step`.
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> prepare; // before the first load
        Step step;
        Reading working_tree;
        Reading staged;
    };
    // The preparation for cases that start from the fixture as it is.
    auto none = [](fs::path const&) {};
    std::vector<Case> const cases = {
        {"stage a modified file", none,
         [](fs::path const& repo) {
             git(repo, {"add", "a.txt"});
             return std::vector<std::string>{};
         },
         Reading::ChangedPaths, Reading::ChangedPaths},
        {"unstage a file", none,
         [](fs::path const& repo) {
             git(repo, {"reset", "-q", "--", "keep.txt"});
             return std::vector<std::string>{};
         },
         Reading::ChangedPaths, Reading::ChangedPaths},
        {"remove a file from the index", none,
         [](fs::path const& repo) {
             git(repo, {"rm", "-q", "--cached", "b.txt"});
             return std::vector<std::string>{};
         },
         Reading::ChangedPaths, Reading::ChangedPaths},
        {"make a file executable in the index only", none,
         [](fs::path const& repo) {
             git(repo, {"update-index", "--chmod=+x", "c.sh"});
             return std::vector<std::string>{};
         },
         Reading::ChangedPaths, Reading::ChangedPaths},
        {"create an untracked file", none,
         [](fs::path const& repo) {
             write_file(repo / "new.txt", "new\n");
             return std::vector<std::string>{"new.txt"};
         },
         Reading::ChangedPaths, Reading::TakenOver},
        {"add a file with intent to add", none,
         [](fs::path const& repo) {
             write_file(repo / "new.txt", "new\n");
             git(repo, {"add", "-N", "new.txt"});
             return std::vector<std::string>{"new.txt"};
         },
         Reading::ChangedPaths, Reading::ChangedPaths},
        {"stage one hunk of two", none,
         [](fs::path const& repo) {
             std::string patch = git(repo, {"diff", "a.txt"});
             // The patch is cut just before the second "\n@@ ". The +1 keeps the newline that ends
             // the first hunk's last line, leaving the header and the first hunk only.
             size_t const first = patch.find("\n@@ ");
             size_t const second = patch.find("\n@@ ", first + 1);
             EXPECT_NE(second, std::string::npos) << "a.txt was meant to have two hunks";
             patch.resize(second + 1);
             // Written inside .git, so the patch file does not show up as untracked.
             write_file(repo / ".git/hunk.patch", patch);
             git(repo, {"apply", "--cached", ".git/hunk.patch"});
             return std::vector<std::string>{};
         },
         Reading::ChangedPaths, Reading::ChangedPaths},
        // Staged, then rewritten at once with the same size: the index entry looks clean
        // unless its content is compared, and git status then records it with size 0.
        {"rewrite a file just staged", none,
         [](fs::path const& repo) {
             write_file(repo / "b.txt", "one\n");
             git(repo, {"add", "b.txt"});
             write_file(repo / "b.txt", "two\n");
             git(repo, {"status", "--porcelain"});
             return std::vector<std::string>{"b.txt"};
         },
         Reading::ChangedPaths, Reading::ChangedPaths},
        // Only git status writes the index again, recording the racy entry with size 0. The
        // file's time lies ahead of the index's, so the entry is racy however slowly this runs
        // (within one second it would be racy only when the second did not turn).
        {"record a racy entry",
         [](fs::path const& repo) {
             // The time lies an hour ahead of the present, so the index written by git add is
             // older than the file.
             auto const ahead = fs::file_time_type::clock::now() + std::chrono::hours(1);
             write_file(repo / "b.txt", "one\n");
             fs::last_write_time(repo / "b.txt", ahead);
             git(repo, {"add", "b.txt"});
             write_file(repo / "b.txt", "two\n");
             fs::last_write_time(repo / "b.txt", ahead);
         },
         [](fs::path const& repo) {
             git(repo, {"status", "--porcelain"});
             return std::vector<std::string>{};
         },
         Reading::ChangedPaths, Reading::ChangedPaths},
        {"commit", none,
         [](fs::path const& repo) {
             git(repo, {"commit", "-q", "-m", "keep"});
             return std::vector<std::string>{};
         },
         Reading::ChangedPaths, Reading::ChangedPaths},
        // HEAD's tree moves while the index file stays as it was.
        {"move HEAD back, keeping the index", none,
         [](fs::path const& repo) {
             git(repo, {"reset", "-q", "--soft", "HEAD~1"});
             return std::vector<std::string>{};
         },
         Reading::ChangedPaths, Reading::ChangedPaths},
        // More changed entries than a reload takes over: everything is read again.
        {"stage three hundred new files", none,
         [](fs::path const& repo) {
             // 300 staged files are more than a reload takes over, and the hint names only their
             // folder.
             for (int i = 0; i < 300; ++i)
                 write_file(repo / "many" / ("f" + std::to_string(i) + ".txt"), "many\n");
             git(repo, {"add", "many"});
             return std::vector<std::string>{"many"};
         },
         Reading::Everything, Reading::Everything},
        {"merge with a conflict", prepare_conflict,
         [](fs::path const& repo) {
             merge_with_conflict(repo);
             return std::vector<std::string>{"d/e.txt"};
         },
         Reading::Everything, Reading::Everything},
        {"resolve a conflict",
         [](fs::path const& repo) {
             prepare_conflict(repo);
             merge_with_conflict(repo);
         },
         [](fs::path const& repo) {
             // Resolves the conflict by writing the merged content and staging it.
             write_file(repo / "d/e.txt", "one\ntwo\nthree\nfour on both\n");
             git(repo, {"add", "d/e.txt"});
             return std::vector<std::string>{"d/e.txt"};
         },
         Reading::Everything, Reading::Everything},
        // An attributes file decides how the staged files print too.
        {"edit an attributes file while a file is staged",
         [](fs::path const& repo) { write_file(repo / ".gitattributes", "*.md text\n"); },
         [](fs::path const& repo) {
             write_file(repo / ".gitattributes", "*.txt -diff\n");
             return std::vector<std::string>{".gitattributes"};
         },
         Reading::Everything, Reading::Everything},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        fs::path const repo = dir.path();
        // Each case starts on a new repository: the fixture, the case's preparation, the loader's
        // first load, then the step.
        make_index_change_fixture(repo);
        test.prepare(repo);
        auto loader = open_loader(repo);
        ASSERT_TRUE(loader);
        auto const touched = test.step(repo);
        expect_same_as_full_load(*loader, repo, touched);
        // last_load reports how each side was read by the reload just made.
        EXPECT_EQ(loader->last_load().working_tree, test.working_tree);
        EXPECT_EQ(loader->last_load().staged, test.staged);
        // The next reload, with nothing changed, takes over what this one made.
        expect_same_as_full_load(*loader, repo, {});
    }
}

} // namespace
} // namespace git_client
