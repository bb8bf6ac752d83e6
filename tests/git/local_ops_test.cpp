/*
 * Tests for the staging, discarding, commit, stash and branch operations, each run against the
 * fixture's temporary repository. Each test sets the state up with write, commit_all and run_git,
 * calls one operation on path(), and then checks git's own view of the result (diff --cached,
 * ls-files, status, rev-parse) against the file contents. hunk_as_shown picks a hunk by its index
 * the way the window shows it; a hunk index that is not shown must fail with
 * ShownChangeError::Changed and leave the repository as it was. LookalikeNamesTest checks that raw
 * paths keep apart two files whose display names are the same. Table-driven tests hold lambdas in
 * Case arrays, and drop lets operations with different return values share one table.
 */
#include "git/branch_ops.h"
#include "git/commit_ops.h"
#include "git/discard_ops.h"
#include "git/staging_ops.h"
#include "git/stash_ops.h"

#include "git/snapshot.h"
#include "git2/git2.h"

#include "tests/git/repository_test.h"
#include "tests/support/shown_hunk.h"

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::hunk_as_shown;
using testing::numbered_lines;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Adds nothing to RepositoryTest; each helper used below (write, read, commit_all, run_git, path,
// repo, m_dir) comes from that fixture.
class LocalOpsTest : public testing::RepositoryTest {};

// An operation's outcome without its value, so that operations returning different values
// share one table of cases.
template<typename T> Result<void> drop(Result<T> result)
{
    // An error is passed on as the error of the void result, and any value of a success is thrown
    // away.
    if (result.is_error())
        return result.release_error();
    // A success carries no value once converted.
    return {};
}

// Which of the lines that numbered_lines({0, 15, 29}) changes the diff adds.
std::vector<int> changed_lines_added(std::string const& diff)
{
    // Collects the numbers of the "changed N" lines that appear with a leading "+" in the diff, so
    // a test can tell which changes it stages or keeps.
    std::vector<int> added;
    // Follows the order of this fixed list, not the order of the diff: a diff that adds "changed
    // 29" and then "changed 0" gives {0, 29}.
    for (int line : {0, 15, 29}) {
        if (diff.find("+changed " + std::to_string(line)) != std::string::npos)
            added.push_back(line);
    }
    return added;
}

TEST_F(LocalOpsTest, StageHunkMovesOnlyThatHunk)
{
    write("f.txt", numbered_lines());
    commit_all("base");
    write("f.txt", numbered_lines({0, 15, 29}));

    ASSERT_OK(stage_hunk(path(), "f.txt", hunk_as_shown(path(), "f.txt", 1), HunkTarget::Stage));
    EXPECT_EQ(changed_lines_added(run_git({"diff", "--cached", "-U0"})), std::vector<int>{15});
    EXPECT_EQ(changed_lines_added(run_git({"diff", "-U0"})), (std::vector<int>{0, 29}));
    // Staging writes only the index, so the working file keeps all three changes.
    EXPECT_EQ(read("f.txt"), numbered_lines({0, 15, 29}));
}

TEST_F(LocalOpsTest, UnstageHunkReversesOnlyThatHunk)
{
    write("f.txt", numbered_lines());
    commit_all("base");
    write("f.txt", numbered_lines({0, 15, 29}));
    run_git({"add", "f.txt"});

    ASSERT_OK(stage_hunk(path(), "f.txt", hunk_as_shown(path(), "f.txt", 0, DiffSide::Staged),
                         HunkTarget::Unstage));
    // With -U0 the cached diff shows only the changes that are still staged.
    EXPECT_EQ(changed_lines_added(run_git({"diff", "--cached", "-U0"})),
              (std::vector<int>{15, 29}));
    EXPECT_EQ(read("f.txt"), numbered_lines({0, 15, 29}));
}

TEST_F(LocalOpsTest, HunkOfAWholeFileDeletionOrAdditionMovesTheWholeFile)
{
    write("base.txt", numbered_lines());
    commit_all("base");

    // The only hunk of a staged addition: unstaging it takes the file out of the index, as
    // "git reset -p" does; the file itself stays.
    write("new.txt", numbered_lines());
    run_git({"add", "new.txt"});
    // The staged diff of a new file is a single hunk covering the whole file.
    ASSERT_OK(stage_hunk(path(), "new.txt", hunk_as_shown(path(), "new.txt", 0, DiffSide::Staged),
                         HunkTarget::Unstage));
    // An empty ls-files output means the path is no longer in the index.
    EXPECT_EQ(run_git({"ls-files", "new.txt"}), "");
    EXPECT_EQ(read("new.txt"), numbered_lines());

    // The only hunk of a file deleted from the working tree: staging it stages the deletion.
    fs::remove(repo() / "base.txt");
    // The unstaged diff of a deleted file is a single hunk removing every line.
    ASSERT_OK(
        stage_hunk(path(), "base.txt", hunk_as_shown(path(), "base.txt", 0), HunkTarget::Stage));
    EXPECT_EQ(run_git({"diff", "--cached", "--name-status"}), "D\tbase.txt\n");
}

TEST_F(LocalOpsTest, DiscardHunkRestoresOnlyThatHunk)
{
    write("f.txt", numbered_lines());
    commit_all("base");
    write("f.txt", numbered_lines({0, 15, 29}));

    ASSERT_OK(discard_hunk(path(), "f.txt", hunk_as_shown(path(), "f.txt", 2)));
    EXPECT_EQ(read("f.txt"), numbered_lines({0, 15}));
    EXPECT_EQ(run_git({"diff", "--cached"}), "");
}

TEST_F(LocalOpsTest, AHunkThatIsNotShownChangesNothing)
{
    write("f.txt", numbered_lines());
    write("gone.txt", numbered_lines());
    commit_all("base");
    write("f.txt", numbered_lines({15}));
    fs::remove(repo() / "gone.txt");
    write("added.txt", "added\n");
    run_git({"add", "added.txt"});
    // Taken before any case runs, so that each failing case can be checked to have left the
    // repository as it was.
    std::string const status = run_git({"status", "--porcelain"});

    // Each file has exactly one hunk on the side asked for (a whole-file deletion or addition
    // is one hunk), so hunk 1 is stale everywhere.
    struct Case {
        char const* name;
        std::function<Result<void>()> run;
        char const* file;
        char const* nothing;
    };
    // Each case names the file it touches and the word that closes the expected error message.
    Case const cases[] = {
        {"stage",
         [&] {
             return stage_hunk(path(), "f.txt", hunk_as_shown(path(), "f.txt", 1),
                               HunkTarget::Stage);
         },
         "f.txt", "staged"},
        {"unstage",
         [&] {
             return stage_hunk(path(), "f.txt", hunk_as_shown(path(), "f.txt", 1, DiffSide::Staged),
                               HunkTarget::Unstage);
         },
         "f.txt", "unstaged"},
        {"discard",
         [&] { return discard_hunk(path(), "f.txt", hunk_as_shown(path(), "f.txt", 1)); }, "f.txt",
         "discarded"},
        {"stage a deletion",
         [&] {
             return stage_hunk(path(), "gone.txt", hunk_as_shown(path(), "gone.txt", 1),
                               HunkTarget::Stage);
         },
         "gone.txt", "staged"},
        {"discard a deletion",
         [&] { return discard_hunk(path(), "gone.txt", hunk_as_shown(path(), "gone.txt", 1)); },
         "gone.txt", "discarded"},
        {"unstage an addition",
         [&] {
             return stage_hunk(path(), "added.txt",
                               hunk_as_shown(path(), "added.txt", 1, DiffSide::Staged),
                               HunkTarget::Unstage);
         },
         "added.txt", "unstaged"},
    };
    // The cases run in turn on the same repository, so a case that changed anything would also
    // break the checks of the cases after it.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.run();
        ASSERT_TRUE(result.is_error());
        EXPECT_TRUE(result.error().has_own(ShownChangeError::Changed)) << result.error().chain();
        // For example, the "stage" case must fail with "f.txt changed since it was shown; nothing
        // was staged".
        EXPECT_EQ(result.error().message(),
                  std::string(c.file) + " changed since it was shown; nothing was " + c.nothing);
        // Checked after every case: the modified file, the deleted file and the index all keep
        // their state from before the case.
        EXPECT_EQ(read("f.txt"), numbered_lines({15}));
        EXPECT_FALSE(fs::exists(repo() / "gone.txt"));
        EXPECT_EQ(run_git({"status", "--porcelain"}), status);
    }
}

TEST_F(LocalOpsTest, StageHunkOfUntrackedFileStagesItWhole)
{
    write("base.txt", "base\n");
    commit_all("base");
    write("new.txt", numbered_lines());

    // An untracked file has no entry in the index, so staging its only hunk adds the whole file.
    ASSERT_OK(
        stage_hunk(path(), "new.txt", hunk_as_shown(path(), "new.txt", 0), HunkTarget::Stage));
    // ":new.txt" names the blob stored in the index, so its content must match the whole file.
    EXPECT_EQ(run_git({"show", ":new.txt"}), numbered_lines());
}

TEST_F(LocalOpsTest, StageFileAddsChangesAndDeletions)
{
    write("keep.txt", "keep\n");
    write("gone.txt", "gone\n");
    commit_all("base");
    write("keep.txt", "kept\n");
    fs::remove(repo() / "gone.txt");

    ASSERT_OK(stage_file(path(), "keep.txt"));
    ASSERT_OK(stage_file(path(), "gone.txt"));
    // git lists the paths in sorted order, so gone.txt comes before keep.txt.
    EXPECT_EQ(run_git({"diff", "--cached", "--name-status"}), "D\tgone.txt\nM\tkeep.txt\n");
}

TEST_F(LocalOpsTest, StageFileKeepsASymlinkWhoseTargetIsMissing)
{
    write("base.txt", "base\n");
    commit_all("base");
    // A dangling symlink: staging must add the link itself and not fail because its target is
    // missing.
    fs::create_symlink("missing-target", repo() / "link");

    // The link must be staged as an added entry, even though its target does not exist.
    ASSERT_OK(stage_file(path(), "link"));
    EXPECT_EQ(run_git({"diff", "--cached", "--name-status"}), "A\tlink\n");
}

TEST_F(LocalOpsTest, UnstageFileWithAndWithoutCommits)
{
    // Without commits the path leaves the index and the file stays.
    write("a.txt", "a\n");
    // No commit exists yet, so there is no HEAD to reset from; the path must leave the index
    // instead.
    run_git({"add", "a.txt"});
    ASSERT_OK(unstage_file(path(), "a.txt"));
    EXPECT_EQ(run_git({"ls-files"}), "");
    EXPECT_EQ(read("a.txt"), "a\n");

    // With a HEAD, unstaging resets the index entry to the committed content and leaves the
    // working file as it is.
    commit_all("base");
    write("a.txt", "b\n");
    run_git({"add", "a.txt"});
    ASSERT_OK(unstage_file(path(), "a.txt"));
    EXPECT_EQ(run_git({"diff", "--cached"}), "");
    EXPECT_EQ(read("a.txt"), "b\n");
}

TEST_F(LocalOpsTest, StageAllAndUnstageAll)
{
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    write(".gitignore", "*.log\n");
    commit_all("base");
    write("a.txt", "changed\n");
    fs::remove(repo() / "b.txt");
    write("dir/new.txt", "new\n");
    write("debug.log", "ignored\n");

    // debug.log matches the *.log pattern in .gitignore and must not appear among the staged
    // paths.
    ASSERT_OK(stage_all(path()));
    EXPECT_EQ(run_git({"diff", "--cached", "--name-status"}),
              "M\ta.txt\nD\tb.txt\nA\tdir/new.txt\n");

    // Only the index is reset: the modified a.txt and the new dir/new.txt both stay on disk.
    ASSERT_OK(unstage_all(path()));
    EXPECT_EQ(run_git({"diff", "--cached"}), "");
    EXPECT_EQ(read("a.txt"), "changed\n");
    EXPECT_TRUE(fs::exists(repo() / "dir/new.txt"));
}

// Names that mean something else as patterns: each unstages that file and nothing else.
TEST_F(LocalOpsTest, UnstageFileTakesTheNameLiterally)
{
    // As patterns, "a*" matches "a" and "ab", "[ab]" matches "a", and "q?" matches any
    // two-character name starting with "q"; the backslash and the leading or trailing spaces must
    // also stay literal.
    char const* const names[] = {"a*", "a", "ab", "[ab]", "x\\y", "trail ", " lead", "q?"};
    write("base.txt", "base\n");
    commit_all("base");
    for (char const* name : names)
        write(name, "new\n");
    for (char const* name : names) {
        SCOPED_TRACE(name);
        // Every name is staged again before each round, so the earlier rounds do not hide what
        // this round unstages.
        run_git({"add", "-A"});
        ASSERT_OK(unstage_file(path(), name));
        // -z ends each name with a NUL byte, so searching for the name followed by NUL finds that
        // exact entry even when the name has spaces.
        EXPECT_EQ(run_git({"diff", "--cached", "--name-only", "-z"}).find(std::string(name) + '\0'),
                  std::string::npos);
        // Exactly this one name must be untracked afterwards, so no other name that the pattern
        // would match was unstaged.
        EXPECT_EQ(run_git({"ls-files", "--others", "-z"}), std::string(name) + '\0');
    }
}

// Two names that read the same once made readable: "a\xff.txt" (not UTF-8) and
// "a\xef\xbf\xbd.txt" (a real U+FFFD). The snapshot lists both as "a\xef\xbf\xbd.txt";
// each operation given an entry's raw path must reach that file and no other.
class LookalikeNamesTest : public LocalOpsTest {
  protected:
    static constexpr char const* invalid = "a\xff.txt";
    static constexpr char const* replacement = "a\xef\xbf\xbd.txt";

    // The raw path of the snapshot entry in `list` for `name`, found as a caller would: the
    // display texts are the same, so only the raw bytes tell them apart.
    std::string raw_path_in(std::vector<FileEntry> RepositorySnapshot::*list,
                            std::string const& name)
    {
        // A fresh snapshot is loaded on each call, so it shows the state left by the operation
        // before it.
        auto loaded = load_snapshot(path());
        EXPECT_TRUE(loaded.is_ok()) << loaded.error().chain();
        if (loaded.is_error())
            return {};
        std::string found;
        // Every entry in the list must display as the replacement text, which shows that the two
        // names really do look alike.
        for (auto const& entry : loaded.value().snapshot.*list) {
            EXPECT_EQ(entry.path, replacement);
            if (entry.raw_path == name)
                found = entry.raw_path;
        }
        // Fails the test when no entry has these raw bytes; an empty string is returned in that
        // case.
        EXPECT_EQ(found, name);
        return found;
    }

    // Both helpers use -z output, so the expected strings below end each name with '\0'.
    std::string ls_files() { return run_git({"ls-files", "-z"}); }
    std::string staged_names() { return run_git({"diff", "--cached", "--name-only", "-z"}); }
};

TEST_F(LookalikeNamesTest, UntrackedFilesAreStagedUnstagedAndDiscardedAlone)
{
    write("base.txt", "base\n");
    commit_all("base");
    // Each name is handled in turn while its lookalike exists beside it, so a mix-up in either
    // direction would show.
    for (std::string const name : {invalid, replacement}) {
        SCOPED_TRACE(::testing::PrintToString(name));
        std::string const other = name == invalid ? replacement : invalid;
        write(name, "mine " + name + "\n");
        write(other, "other\n");

        ASSERT_OK(stage_file(path(), raw_path_in(&RepositorySnapshot::untracked, name)));
        // Both lookalike names start with "a", so the staged name sorts before base.txt.
        EXPECT_EQ(ls_files(), name + '\0' + "base.txt" + '\0');

        // The raw path now comes from the staged list, not the untracked one, because the file has
        // moved there.
        ASSERT_OK(unstage_file(path(), raw_path_in(&RepositorySnapshot::staged, name)));
        EXPECT_EQ(ls_files(), std::string("base.txt") + '\0');

        // As in the plain untracked case, staging hunk 0 of the file stages it whole.
        ASSERT_OK(
            stage_hunk(path(), raw_path_in(&RepositorySnapshot::untracked, name),
                       hunk_as_shown(path(), raw_path_in(&RepositorySnapshot::untracked, name), 0),
                       HunkTarget::Stage));
        EXPECT_EQ(ls_files(), name + '\0' + "base.txt" + '\0');
        ASSERT_OK(stage_hunk(path(), raw_path_in(&RepositorySnapshot::staged, name),
                             hunk_as_shown(path(), raw_path_in(&RepositorySnapshot::staged, name),
                                           0, DiffSide::Staged),
                             HunkTarget::Unstage));
        EXPECT_EQ(ls_files(), std::string("base.txt") + '\0');

        // Discarding an untracked file deletes it; the lookalike beside it must keep its content.
        ASSERT_OK(discard_file(path(), raw_path_in(&RepositorySnapshot::untracked, name)));
        EXPECT_FALSE(fs::exists(repo() / name));
        EXPECT_EQ(read(other), "other\n");
        // Removed so that only base.txt is left when the next round writes both files again.
        fs::remove(repo() / other);
    }
}

TEST_F(LookalikeNamesTest, TrackedFilesAreStagedUnstagedAndDiscardedAlone)
{
    // Both files are committed with the same base content, so any mix-up shows in the diffs.
    write(invalid, numbered_lines());
    write(replacement, numbered_lines());
    commit_all("base");
    for (std::string const name : {invalid, replacement}) {
        SCOPED_TRACE(::testing::PrintToString(name));
        std::string const other = name == invalid ? replacement : invalid;
        write(name, numbered_lines({0, 29}));
        write(other, numbered_lines({15}));

        ASSERT_OK(stage_file(path(), raw_path_in(&RepositorySnapshot::unstaged, name)));
        EXPECT_EQ(staged_names(), name + '\0');
        ASSERT_OK(unstage_file(path(), raw_path_in(&RepositorySnapshot::staged, name)));
        EXPECT_EQ(staged_names(), "");

        ASSERT_OK(
            stage_hunk(path(), raw_path_in(&RepositorySnapshot::unstaged, name),
                       hunk_as_shown(path(), raw_path_in(&RepositorySnapshot::unstaged, name), 1),
                       HunkTarget::Stage));
        EXPECT_EQ(staged_names(), name + '\0');
        EXPECT_EQ(changed_lines_added(run_git({"diff", "--cached", "-U0"})), std::vector<int>{29});
        ASSERT_OK(stage_hunk(path(), raw_path_in(&RepositorySnapshot::staged, name),
                             hunk_as_shown(path(), raw_path_in(&RepositorySnapshot::staged, name),
                                           0, DiffSide::Staged),
                             HunkTarget::Unstage));
        EXPECT_EQ(staged_names(), "");

        ASSERT_OK(discard_hunk(
            path(), raw_path_in(&RepositorySnapshot::unstaged, name),
            hunk_as_shown(path(), raw_path_in(&RepositorySnapshot::unstaged, name), 0)));
        EXPECT_EQ(read(name), numbered_lines({29}));
        ASSERT_OK(discard_file(path(), raw_path_in(&RepositorySnapshot::unstaged, name)));
        EXPECT_EQ(read(name), numbered_lines());
        EXPECT_EQ(read(other), numbered_lines({15}));
        // The lookalike goes back to its committed content, so no change from this round is left
        // over when the roles swap.
        write(other, numbered_lines());
    }
}

// The snapshot keeps a diff for each of the two files, under its own raw path.
TEST_F(LookalikeNamesTest, EachFileHasItsOwnDiff)
{
    write(invalid, "one\n");
    write(replacement, "two\n");
    commit_all("base");
    write(invalid, "one changed\n");
    write(replacement, "two changed\n");
    // Both files show the same display path, yet two separate diffs must be loaded.
    auto loaded = load_snapshot(path());
    ASSERT_OK(loaded);
    auto const& diffs = loaded.value().diffs;
    // Two diffs, not one diff merged under the shared display path.
    ASSERT_EQ(diffs.size(), 2u);
    for (auto const& [name, added] :
         {std::pair{invalid, "one changed"}, {replacement, "two changed"}}) {
        // The lookup uses the raw path, because the display path is the same for both files.
        FileDiff const* diff = diffs.find(name, DiffSide::Unstaged);
        ASSERT_NE(diff, nullptr) << name;
        EXPECT_EQ(diff->raw_path, name);
        EXPECT_EQ(diff->path, replacement);
        EXPECT_EQ(diff->additions(), 1u);
        EXPECT_EQ(diff->deletions(), 1u);
        bool has_line = false;
        // The added line's text is different for each file, which shows that the diff was read
        // from the right file.
        for (auto const& line : diff->lines)
            has_line |= line.kind == DiffLineKind::Added && line.text == added;
        EXPECT_TRUE(has_line) << name;
    }
    // The per-entry counts must agree with the one-line change made in each file.
    for (auto const& entry : loaded.value().snapshot.unstaged) {
        EXPECT_EQ(entry.additions, 1u);
        EXPECT_EQ(entry.deletions, 1u);
    }
}

// Files outside a sparse checkout are missing from the disk on purpose: staging everything
// leaves them in the index, as "git add -A" does.
TEST_F(LocalOpsTest, StageAllKeepsFilesOutsideTheSparseCheckout)
{
    write("a.txt", "a\n");
    write("far/x.txt", "x\n");
    write("far/y.txt", "y\n");
    commit_all("base");
    // Marks both files skip-worktree, as a sparse checkout does; x.txt is then removed from disk
    // and y.txt is changed.
    run_git({"update-index", "--skip-worktree", "far/x.txt", "far/y.txt"});
    fs::remove(repo() / "far/x.txt");
    write("far/y.txt", "changed\n");
    write("a.txt", "changed\n");

    // Neither the missing x.txt nor the changed y.txt may be staged; only a.txt is.
    ASSERT_OK(stage_all(path()));
    EXPECT_EQ(run_git({"diff", "--cached", "--name-status"}), "M\ta.txt\n");
    // The "S" tag from ls-files -t shows that both entries are still in the index with the
    // skip-worktree flag kept.
    EXPECT_EQ(run_git({"ls-files", "-t", "far"}), "S far/x.txt\nS far/y.txt\n");
}

// The repository can be reached from anywhere inside its working tree or git directory, and a
// ".git" file naming a git directory elsewhere keeps the working tree where that file is.
TEST_F(LocalOpsTest, StageAllAndCommitFindTheWorkingTree)
{
    // "work" gets a ".git" file that points at a git directory under "store", which lies outside
    // the working tree.
    fs::path work = m_dir.path() / "work";
    fs::create_directories(work / "sub");
    fs::create_directories(m_dir.path() / "store");
    git(work, {"init", "-q", "-b", "main", "--separate-git-dir",
               (m_dir.path() / "store/elsewhere.git").string()});
    git(work, {"config", "user.name", "Test User"});
    git(work, {"config", "user.email", "test@example.com"});
    write_file(work / "sub/a.txt", "a\n");
    // A file next to the separate git directory; it must not end up in any commit.
    write_file(m_dir.path() / "store/stray.txt", "not in the working tree\n");
    write("b.txt", "b\n");

    struct Case {
        fs::path start;
        fs::path work_tree;
        char const* committed;
    } const cases[] = {
        {work / "sub", work, "sub/a.txt\n"},
        {repo() / ".git", repo(), "b.txt\n"},
        {repo() / ".git/objects", repo(), "b.txt\n"},
    };
    // Each start path is in turn a subdirectory of the working tree, a git directory, and a
    // directory inside a git directory.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.start);
        ASSERT_OK(stage_all(c.start.string()));
        // The commit must contain only the files of the working tree that belongs to the start
        // path: sub/a.txt for "work", b.txt for the fixture's repository.
        ASSERT_OK(commit(c.start.string(), "msg"));
        EXPECT_EQ(git(c.work_tree, {"ls-tree", "-r", "--name-only", "HEAD"}), c.committed);
        // Empty status: everything in that working tree was staged and committed.
        EXPECT_EQ(git(c.work_tree, {"status", "--porcelain"}), "");
    }
}

TEST_F(LocalOpsTest, UnstageAllWithoutCommitsEmptiesTheIndex)
{
    write("a.txt", "a\n");
    run_git({"add", "a.txt"});
    ASSERT_OK(unstage_all(path()));
    EXPECT_EQ(run_git({"ls-files"}), "");
    EXPECT_TRUE(fs::exists(repo() / "a.txt"));
}

TEST_F(LocalOpsTest, DiscardFileRestoresTrackedAndDeletesUntracked)
{
    write("a.txt", "a\n");
    write("script.sh", "echo\n");
    commit_all("base");
    write("a.txt", "changed\n");
    // Only the mode changes here; the content stays as committed.
    fs::permissions(repo() / "script.sh", fs::perms::owner_exec, fs::perm_options::add);
    write("untracked.txt", "u\n");

    ASSERT_OK(discard_file(path(), "a.txt"));
    EXPECT_EQ(read("a.txt"), "a\n");

    // A change of mode alone is a change to discard too.
    ASSERT_OK(discard_file(path(), "script.sh"));
    // The exec bit is cleared again, matching the committed mode.
    EXPECT_EQ(fs::status(repo() / "script.sh").permissions() & fs::perms::owner_exec,
              fs::perms::none);

    ASSERT_OK(discard_file(path(), "untracked.txt"));
    EXPECT_FALSE(fs::exists(repo() / "untracked.txt"));
    EXPECT_EQ(run_git({"status", "--porcelain"}), "");
}

TEST_F(LocalOpsTest, DiscardNeverTouchesFilesOutsideTheWorkTree)
{
    write("a.txt", "a\n");
    commit_all("base");
    write_file(m_dir.path() / "outside.txt", "precious\n");

    // The path climbs out of the working tree through "..", so the call must fail and leave the
    // outside file intact.
    auto result = discard_file(path(), "../outside.txt");
    EXPECT_TRUE(result.is_error());
    EXPECT_EQ(read_file(m_dir.path() / "outside.txt"), "precious\n");
}

TEST_F(LocalOpsTest, CommitStoresTheMessageUnchangedAndChainsParents)
{
    write("a.txt", "a\n");
    run_git({"add", "a.txt"});
    // Leading and trailing blanks and newlines in the message must survive, and no trimming may
    // take place.
    auto first = commit(path(), "\n first line \n\n");
    ASSERT_OK(first);
    // The returned id is the seven-character short form, checked against rev-parse --short=7
    // below.
    EXPECT_EQ(first.value().size(), 7u);
    EXPECT_EQ(run_git({"rev-parse", "--short=7", "HEAD"}), first.value() + "\n");
    EXPECT_EQ(run_git({"rev-parse", "--abbrev-ref", "HEAD"}), "main\n");
    // %P prints the parent ids, so an empty line means the first commit is a root commit.
    EXPECT_EQ(run_git({"log", "--format=%P"}), "\n");
    std::string raw = run_git({"cat-file", "commit", "HEAD"});
    // The commit's message begins after the first blank line of the raw object, which ends the
    // header.
    EXPECT_EQ(raw.substr(raw.find("\n\n") + 2), "\n first line \n\n");

    write("a.txt", "b\n");
    run_git({"add", "a.txt"});
    auto second = commit(path(), "second");
    ASSERT_OK(second);
    // The new commit's one parent is the full id of the first commit; both outputs end with a
    // newline.
    EXPECT_EQ(run_git({"log", "-1", "--format=%P"}), run_git({"rev-parse", first.value()}));
}

TEST_F(LocalOpsTest, StashSaveAndApply)
{
    write("a.txt", "a\n");
    commit_all("base");
    write("a.txt", "changed\n");

    // A message of only spaces gives the default subject, which becomes "On main: WIP".
    auto stashed = stash_save(path(), "  ");
    ASSERT_OK(stashed);
    EXPECT_EQ(run_git({"stash", "list", "--format=%s"}), "On main: WIP\n");
    // The returned value is the short id of the stash commit.
    EXPECT_EQ(run_git({"rev-parse", "--short=7", "stash@{0}"}), stashed.value() + "\n");
    EXPECT_EQ(read("a.txt"), "a\n");

    // Applying restores the change and keeps the stash entry in the list.
    ASSERT_OK(stash_apply(path(), 0));
    EXPECT_EQ(read("a.txt"), "changed\n");
    EXPECT_EQ(run_git({"stash", "list", "--format=%s"}), "On main: WIP\n");
}

TEST_F(LocalOpsTest, BranchCreateCheckoutAndDelete)
{
    write("a.txt", "a\n");
    commit_all("base");
    std::string base = run_git({"rev-parse", "HEAD"});
    write("a.txt", "b\n");
    commit_all("second");

    // With no start point the branch starts at HEAD, and CheckOut::Yes moves HEAD onto it.
    ASSERT_OK(create_branch(path(), "topic", std::nullopt, CheckOut::Yes));
    EXPECT_EQ(run_git({"symbolic-ref", "HEAD"}), "refs/heads/topic\n");

    // Starts at HEAD~1 (the base commit) and leaves HEAD on topic because of CheckOut::No.
    ASSERT_OK(create_branch(path(), "old", std::string_view("HEAD~1"), CheckOut::No));
    EXPECT_EQ(run_git({"rev-parse", "old"}), base);
    EXPECT_EQ(run_git({"symbolic-ref", "HEAD"}), "refs/heads/topic\n");

    // Checking out "old" also rewrites the working file to the base commit's content.
    ASSERT_OK(checkout_branch(path(), "old"));
    EXPECT_EQ(run_git({"symbolic-ref", "HEAD"}), "refs/heads/old\n");
    EXPECT_EQ(read("a.txt"), "a\n");

    // topic can be deleted because HEAD is now on "old".
    ASSERT_OK(delete_branch(path(), "topic"));
    EXPECT_EQ(run_git({"branch", "--list", "topic"}), "");
}

// A tag with the new branch's name points elsewhere: the check-out still lands on the branch.
TEST_F(LocalOpsTest, CreateBranchChecksOutTheBranchNotATagOfTheSameName)
{
    write("a.txt", "a\n");
    commit_all("base");
    // The tag points at the first commit, while the new branch must start at the second one.
    run_git({"tag", "topic"});
    write("a.txt", "b\n");
    commit_all("second");
    std::string head = run_git({"rev-parse", "HEAD"});

    // "topic" names both the tag and the new branch; HEAD must become the branch ref and stay at
    // the second commit.
    ASSERT_OK(create_branch(path(), "topic", std::nullopt, CheckOut::Yes));
    EXPECT_EQ(run_git({"symbolic-ref", "HEAD"}), "refs/heads/topic\n");
    EXPECT_EQ(run_git({"rev-parse", "HEAD"}), head);
    EXPECT_EQ(read("a.txt"), "b\n");
}

TEST_F(LocalOpsTest, CheckoutOfRemoteTrackingNameOrCommitIdDetachesHead)
{
    write("a.txt", "a\n");
    commit_all("base");
    std::string head = run_git({"rev-parse", "HEAD"});
    // A remote-tracking ref is made by hand; no remote needs to exist.
    run_git({"update-ref", "refs/remotes/origin/main", "HEAD"});

    // The full id from rev-parse has 40 hex digits and a newline, so substr(0, 12) keeps a
    // 12-digit abbreviation without the newline.
    for (std::string name : {std::string("origin/main"), head.substr(0, 12)}) {
        SCOPED_TRACE(name);
        // Going back to main each round makes sure that this round's call is what detaches HEAD.
        run_git({"checkout", "-q", "main"});
        ASSERT_OK(checkout_branch(path(), name));
        // symbolic-ref -q exits with a non-zero status when HEAD is not a symbolic ref, that is,
        // when it is detached.
        auto symbolic = testing::run_command({"git", "-C", path(), "symbolic-ref", "-q", "HEAD"});
        EXPECT_NE(symbolic.status, 0) << "HEAD should be detached";
        EXPECT_EQ(run_git({"rev-parse", "HEAD"}), head);
    }
}

// A stale index.lock: every operation that writes the index fails with its step's message (or
// none where the step has none) around the text that names the lock file and how to clear it,
// and changes nothing, not even the store of discarded files.
TEST_F(LocalOpsTest, LockedIndexFailsEveryWritingStep)
{
    // Sets up HEAD at a second commit with a branch "other" one commit back, a staged change and
    // an unstaged change, and one stash entry.
    write("staged.txt", numbered_lines());
    write("unstaged.txt", numbered_lines());
    write("third.txt", "base\n");
    commit_all("base");
    write("third.txt", "second\n");
    run_git({"commit", "-q", "-am", "second"});
    run_git({"branch", "other", "HEAD~1"});
    write("staged.txt", numbered_lines({3}));
    run_git({"add", "staged.txt"});
    write("unstaged.txt", numbered_lines({3}));
    // Stashing and then applying with --index keeps one stash entry while restoring both the
    // staged and the unstaged change.
    run_git({"stash", "-q"});
    run_git({"stash", "apply", "-q", "--index"});
    // The state every case must leave unchanged.
    std::string const status = run_git({"status", "--porcelain"});
    // An empty lock file is enough to make any writer of the index fail.
    write_file(repo() / ".git/index.lock", "");

    struct Case {
        char const* name;
        std::function<Result<void>()> run;
        std::string message; // empty: the lock's own text is the message
    };
    std::string const p = path();
    // The expected text names the canonical .git directory, so the comparison holds even if the
    // temporary path goes through a symlink.
    std::string const left = fs::canonical(repo() / ".git").string() +
                             "/index.lock was left by a program that stopped; remove it if no "
                             "other Git program is running";
    // An empty message means the lock's text must be the top-level error, with no cause.
    Case const cases[] = {
        {"stage file", [&] { return stage_file(p, "unstaged.txt"); }, ""},
        {"stage all", [&] { return stage_all(p); }, ""},
        {"unstage file", [&] { return unstage_file(p, "staged.txt"); },
         "git reset HEAD -- staged.txt"},
        {"unstage all", [&] { return unstage_all(p); }, "git reset HEAD"},
        {"stage hunk",
         [&] {
             return stage_hunk(p, "unstaged.txt", hunk_as_shown(p, "unstaged.txt", 0),
                               HunkTarget::Stage);
         },
         "git apply hunk 0 of unstaged.txt"},
        {"unstage hunk",
         [&] {
             return stage_hunk(p, "staged.txt", hunk_as_shown(p, "staged.txt", 0, DiffSide::Staged),
                               HunkTarget::Unstage);
         },
         "git apply (reverse) hunk 0 of staged.txt"},
        {"discard hunk",
         [&] { return discard_hunk(p, "unstaged.txt", hunk_as_shown(p, "unstaged.txt", 0)); },
         "git discard hunk 0 of unstaged.txt"},
        {"discard file", [&] { return discard_file(p, "unstaged.txt"); },
         "git restore unstaged.txt"},
        {"check out", [&] { return checkout_branch(p, "other"); }, "checkout tree for other"},
        {"stash save", [&] { return drop(stash_save(p, "")); }, "git stash push"},
        {"stash apply", [&] { return stash_apply(p, 0); }, "git stash apply stash@{0}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.run();
        ASSERT_TRUE(result.is_error());
        // chain() gives the whole chain of messages, so the lock's text is found whether it is at
        // the top or in a cause.
        EXPECT_NE(result.error().chain().find(left), std::string::npos) << result.error().chain();
        auto code = result.error().find_code(ErrorDomain::Git);
        ASSERT_TRUE(code.has_value()) << result.error().chain();
        // GIT_ELOCKED is libgit2's error code for a locked file.
        EXPECT_EQ(code->value, GIT_ELOCKED);
        // A step with its own message wraps the lock error as its cause.
        if (!c.message.empty()) {
            EXPECT_EQ(result.error().message(), c.message);
            EXPECT_NE(result.error().cause(), nullptr);
        } else {
            EXPECT_EQ(result.error().cause(), nullptr) << result.error().chain();
        }
        EXPECT_EQ(run_git({"status", "--porcelain"}), status);
        EXPECT_EQ(read("unstaged.txt"), numbered_lines({3}));
        EXPECT_EQ(read("staged.txt"), numbered_lines({3}));
        EXPECT_EQ(read("third.txt"), "second\n");
        // The one stash entry is still there; %h %s together with log's newline rebuild the
        // expected list line.
        EXPECT_EQ(run_git({"stash", "list"}),
                  "stash@{0}: WIP on main: " + run_git({"log", "-1", "--format=%h %s"}));
        EXPECT_EQ(run_git({"symbolic-ref", "HEAD"}), "refs/heads/main\n");
        // No ref under refs/git-client may have been created by the failed case.
        EXPECT_EQ(run_git({"for-each-ref", "refs/git-client"}), "");
    }
}

// Each failure carries the exact context message, with libgit2's error as the cause where one
// exists.
TEST_F(LocalOpsTest, FailureMessages)
{
    // A temporary directory with no repository in it or above it.
    TempDir empty;
    write("a.txt", "a\n");
    commit_all("base");
    run_git({"update-ref", "refs/remotes/origin/main", "HEAD"});
    run_git({"branch", "other"});
    write("dir/x.txt", "x\n");

    // "unborn" has no commit, "detached" has a detached HEAD, and "anonymous" is set up with git
    // init directly, without the identity config given to "work" earlier.
    fs::path unborn = m_dir.path() / "unborn";
    testing::init_repository(unborn);
    fs::path detached = m_dir.path() / "detached";
    testing::init_repository(detached);
    git(detached, {"commit", "-q", "--allow-empty", "-m", "base"});
    git(detached, {"checkout", "-q", "--detach"});
    fs::path anonymous = m_dir.path() / "anonymous";
    fs::create_directories(anonymous);
    git(anonymous, {"init", "-q", "-b", "main"});
    write_file(anonymous / "a.txt", "a\n");

    struct Case {
        char const* name;
        std::function<Result<void>()> run;
        std::string message;
        bool has_cause;
    };
    std::string const p = path();
    // Blank messages and names are rejected before any repository is opened, so those cases pass
    // the empty directory and expect no cause.
    Case const cases[] = {
        {"no repository", [&] { return stage_all(empty.str()); },
         "no git repository at or above " + empty.str(), true},
        {"path that is not UTF-8", [&] { return stage_all(empty.str() + "/\xFFx"); },
         "no git repository at or above " + empty.str() + "/\xEF\xBF\xBDx", true},
        {"a directory is not a file", [&] { return stage_file(p, "dir"); }, "git add dir", true},
        {"blank message, checked before opening",
         [&] { return drop(commit(empty.str(), " \n\t")); }, "empty commit message", false},
        {"message of Unicode spaces",
         [&] { return drop(commit(empty.str(), "\xC2\xA0\xE3\x80\x80 ")); }, "empty commit message",
         false},
        {"blank branch name, checked before opening",
         [&] { return create_branch(empty.str(), "  ", std::nullopt, CheckOut::No); },
         "empty branch name", false},
        {"existing branch", [&] { return create_branch(p, "other", std::nullopt, CheckOut::No); },
         "create branch other", true},
        {"bad start point",
         [&] { return create_branch(p, "x", std::string_view("nope"), CheckOut::No); },
         "bad start point nope", true},
        {"unborn HEAD",
         [&] { return create_branch(unborn.string(), "x", std::nullopt, CheckOut::No); },
         "no HEAD to branch from", true},
        {"unknown revision", [&] { return checkout_branch(p, "nope"); }, "no such branch nope",
         true},
        {"a tree is not a commit", [&] { return checkout_branch(p, "HEAD^{tree}"); },
         "no such branch HEAD^{tree}", true},
        {"current branch", [&] { return delete_branch(p, "main"); },
         "cannot delete the checked-out branch main", false},
        {"detached HEAD", [&] { return delete_branch(detached.string(), "HEAD"); },
         "cannot delete the checked-out branch HEAD", false},
        {"remote-tracking branch", [&] { return delete_branch(p, "origin/main"); },
         "no such local branch origin/main", true},
        {"missing stash", [&] { return stash_apply(p, 5); }, "git stash apply stash@{5}", true},
        {"nothing to stash", [&] { return drop(stash_save(p, "msg")); }, "git stash push", true},
        {"no identity for commit", [&] { return drop(commit(anonymous.string(), "msg")); },
         "no committer identity — set user.name and user.email", true},
        {"no identity for stash", [&] { return drop(stash_save(anonymous.string(), "msg")); },
         "no identity — set user.name and user.email", true},
    };
    // Each case must fail with exactly its message, and must have a cause only where the table
    // says so.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.run();
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(result.error().cause() != nullptr, c.has_cause) << result.error().chain();
    }
}

TEST_F(LocalOpsTest, CheckoutThatWouldOverwriteChangesLeavesHeadAlone)
{
    write("a.txt", "a\n");
    commit_all("base");
    run_git({"branch", "other"});
    write("a.txt", "on main\n");
    commit_all("main change");
    write("a.txt", "local edit\n");

    // The checkout would overwrite the uncommitted edit to a.txt, so it must fail.
    auto result = checkout_branch(path(), "other");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "checkout tree for other");
    EXPECT_NE(result.error().cause(), nullptr);
    EXPECT_EQ(run_git({"symbolic-ref", "HEAD"}), "refs/heads/main\n");
    // Neither HEAD nor the local edit is touched by the failed checkout.
    EXPECT_EQ(read("a.txt"), "local edit\n");
}

} // namespace
} // namespace git_client
