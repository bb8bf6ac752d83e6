// labels: git
#include "git/commit_changes.h"

#include "base/utf8.h"
#include "git/repository.h"
#include "tests/git/repository_test.h"
#include "tests/support/repository_fixtures.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace git_client {
namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

// One changed file as the git CLI lists it.
struct ListedFile {
    // raw_path keeps the path bytes exactly as git prints them, while old_path goes through
    // to_utf8_lossy and is set only for renames.
    std::string raw_path;
    std::optional<std::string> old_path;
    uint32_t additions = 0;
    uint32_t deletions = 0;
    ChangeKind kind = ChangeKind::Modified;

    // Defaulted equality compares every field, so an EXPECT_EQ on two vectors of these fails on
    // any differing path, count or kind, or on a different order.
    bool operator==(ListedFile const&) const = default;
};

// Lets gtest print mismatching entries: a missing old_path prints as "-" and the kind prints as
// its integer value.
std::ostream& operator<<(std::ostream& out, ListedFile const& file)
{
    return out << file.raw_path << " (from " << file.old_path.value_or("-") << ") +"
               << file.additions << " -" << file.deletions << " kind "
               << static_cast<int>(file.kind);
}

// Splits git's -z output at NUL bytes. A final NUL adds no empty last field because the loop stops
// once position reaches the end, e.g. "a\0b\0" gives {"a", "b"}.
std::vector<std::string> split_nul(std::string const& text)
{
    std::vector<std::string> fields;
    size_t position = 0;
    while (position < text.size()) {
        size_t end = text.find('\0', position);
        if (end == std::string::npos)
            end = text.size();
        fields.push_back(text.substr(position, end - position));
        position = end + 1;
    }
    return fields;
}

// Maps the first letter of a --name-status entry to a kind. Every other letter, 'M' among them,
// falls back to Modified.
ChangeKind kind_of_letter(char letter)
{
    switch (letter) {
    case 'A':
        return ChangeKind::Added;
    case 'D':
        return ChangeKind::Deleted;
    case 'R':
        return ChangeKind::Renamed;
    case 'T':
        return ChangeKind::TypeChanged;
    default:
        return ChangeKind::Modified;
    }
}

// The files `git <command> -M --numstat` and `--name-status` list for `revisions`, in git's
// order; binary files count 0 and 0.
std::vector<ListedFile> listed_by_git(fs::path const& repo, std::vector<std::string> command)
{
    // Inserts -M, -z and the format right after the subcommand, so {"show", "--format=", id}
    // becomes {"show", "-M", "-z", "--numstat", "--format=", id}. Needs command to be non-empty.
    auto ask = [&](char const* format) {
        std::vector<std::string> args = command;
        args.insert(args.begin() + 1, {"-M", "-z", format});
        return split_nul(git(repo, args));
    };
    std::vector<ListedFile> files;
    auto const numstat = ask("--numstat");
    for (size_t i = 0; i < numstat.size(); ++i) {
        std::string const& field = numstat[i];
        size_t const tab = field.find('\t');
        size_t const second = field.find('\t', tab + 1);
        ListedFile file;
        // stoul reads the leading digits and stops at the tab. A '-' in place of a number is
        // counted as 0.
        file.additions = field[0] == '-' ? 0 : static_cast<uint32_t>(std::stoul(field));
        file.deletions =
            field[tab + 1] == '-' ? 0 : static_cast<uint32_t>(std::stoul(field.substr(tab + 1)));
        // With -z the path follows the second tab, so a numstat field looks like "3\t1\tpath".
        file.raw_path = field.substr(second + 1);
        // A rename leaves the path empty and names the old and the new path after it.
        if (file.raw_path.empty()) {
            file.old_path = to_utf8_lossy(numstat[i + 1]);
            file.raw_path = numstat[i + 2];
            i += 2;
        }
        files.push_back(file);
    }
    // Second pass: each --name-status entry is a letter field and one path, or three fields for a
    // rename, as in "R100\0old\0new". Kinds are assigned by position, which assumes both listings
    // come in the same order.
    auto const statuses = ask("--name-status");
    size_t file = 0;
    for (size_t i = 0; i < statuses.size(); ++file) {
        char const letter = statuses[i][0];
        i += letter == 'R' ? 3 : 2;
        // Guards the index so that an extra status entry is caught by the count check below
        // instead of writing past the end.
        if (file < files.size())
            files[file].kind = kind_of_letter(letter);
    }
    // Both passes must have seen the same number of files. A mismatch means one of them was
    // misparsed.
    EXPECT_EQ(file, files.size());
    return files;
}

// Copies our entries into the same shape as git's listing so the two vectors can be compared field
// by field, in order.
std::vector<ListedFile> listed_by_us(CommitChanges const& changes)
{
    std::vector<ListedFile> files;
    for (FileEntry const& entry : changes.files)
        files.push_back(
            {entry.raw_path, entry.old_path, entry.additions, entry.deletions, entry.kind});
    return files;
}

// Concatenates the per-file patches so that the whole can be compared with the output of a single
// git command.
std::string joined(std::vector<std::string> const& texts)
{
    std::string out;
    for (auto const& text : texts)
        out += text;
    return out;
}

// Opens the repository afresh on each call and passes an open failure on as the load's error. A
// null cancel means the load cannot be cancelled.
Result<CommitChanges> load(fs::path const& repo, std::string const& commit,
                           std::atomic<bool> const* cancel = nullptr)
{
    auto repository = open_repository(repo.string());
    if (repository.is_error())
        return repository.release_error();
    return load_commit_changes(repository.value().get(), commit, cancel);
}

class CommitChangesTest : public RepositoryTest {
  protected:
    // Checks the commit's files, counts, kinds and patches against what git prints for it:
    // `git show` for a commit, `git diff <first parent> <commit>` for a merge.
    void expect_as_git(std::string const& revision)
    {
        SCOPED_TRACE(revision);
        std::string const id = rev_parse(repo(), revision);
        auto loaded = load(repo(), id);
        ASSERT_OK(loaded);
        CommitChanges const& changes = loaded.value();
        EXPECT_EQ(changes.commit, id);
        // The commit counts as a merge when rev-parse of id^2 gives a non-empty result.
        bool const merge = !rev_parse(repo(), id + "^2").empty();
        EXPECT_EQ(changes.is_merge, merge);
        // A merge is compared only against its first parent. An empty --format= keeps the commit
        // header out of show's output, leaving just the diff.
        std::vector<std::string> const command =
            merge ? std::vector<std::string>{"diff", id + "^1", id}
                  : std::vector<std::string>{"show", "--format=", id};
        EXPECT_EQ(listed_by_us(changes), listed_by_git(repo(), command));
        std::vector<std::string> patch_command = command;
        // -M goes right after the subcommand so that git's patch reports renames the same way the
        // loaded patches must.
        patch_command.insert(patch_command.begin() + 1, "-M");
        EXPECT_EQ(joined(changes.patches), git(repo(), patch_command));

        // ASSERT rather than EXPECT, because the loop below indexes diffs and patches by file
        // index.
        ASSERT_EQ(changes.diffs.size(), changes.files.size());
        ASSERT_EQ(changes.patches.size(), changes.files.size());
        for (size_t i = 0; i < changes.files.size(); ++i) {
            FileEntry const& entry = changes.files[i];
            FileDiff const& diff = changes.diffs[i];
            EXPECT_EQ(diff.raw_path, entry.raw_path);
            EXPECT_EQ(diff.path, to_utf8_lossy(entry.raw_path));
            EXPECT_TRUE(changes.patches[i].starts_with("diff --git ")) << changes.patches[i];
            EXPECT_EQ(diff.is_new, entry.kind == ChangeKind::Added);
            EXPECT_EQ(diff.is_deleted, entry.kind == ChangeKind::Deleted);
            // Binary files have no line counts to compare: the git listing counts them as 0 and 0.
            if (!diff.is_binary) {
                EXPECT_EQ(diff.additions(), entry.additions) << entry.path;
                EXPECT_EQ(diff.deletions(), entry.deletions) << entry.path;
            }
        }
    }

    std::string head() { return rev_parse(repo(), "HEAD"); }

    // files and diffs are parallel, so the index of the matching readable path picks the diff. A
    // missing path records a failure and returns null, which is why callers guard with if.
    FileDiff const* diff_of(CommitChanges const& changes, std::string const& path)
    {
        for (size_t i = 0; i < changes.files.size(); ++i) {
            if (changes.files[i].path == path)
                return &changes.diffs[i];
        }
        ADD_FAILURE() << "no file " << path;
        return nullptr;
    }
};

std::string lines(int from, int to, std::string const& word = "line")
{
    std::string out;
    for (int i = from; i < to; ++i)
        out += word + " " + std::to_string(i) + "\n";
    return out;
}

TEST_F(CommitChangesTest, FilesCountsAndPatchesAreGits)
{
    // The root commit: every file added, against the empty tree.
    write("a.txt", lines(0, 30));
    // The length is passed explicitly because the content holds NUL bytes, which would end a C
    // string early.
    write("bin.dat", std::string("\x89PNG\0\0\x01\x02", 8));
    write("run.sh", "#!/bin/sh\necho hi\n");
    write("kept.txt", lines(0, 40, "kept"));
    write("moved.txt", lines(0, 40, "moved"));
    write("gone.txt", "bye\n");
    write("link", "a.txt\n");
    write("tail.txt", "no newline");
    // The file name holds a lone byte that is not valid UTF-8, so its raw path and its readable
    // path differ.
    write(std::string("caf\xe9.txt"), "latin-1 name\n");
    write("empty.txt", "");
    commit_all("root");
    // Mode 160000 stages a gitlink named sub that points at HEAD, with no folder on disk. The
    // second update-index points it at the new HEAD, so the next commit changes the gitlink.
    run_git({"update-index", "--add", "--cacheinfo", "160000," + head() + ",sub"});
    run_git({"commit", "-q", "-m", "a gitlink"});
    run_git({"update-index", "--cacheinfo", "160000," + head() + ",sub"});
    run_git({"commit", "-q", "-m", "the gitlink moves"});

    // Edits, a deletion (the gitlink's too, having no folder), a binary change, a mode change, an
    // exact rename, a rename with edits and a file that became a symbolic link.
    write("a.txt", numbered_lines({0, 15}) + "line 30\n");
    write("bin.dat", std::string("\x89PNG\0\0\x03", 7));
    // Only the mode changes, so the patch shows old mode and new mode lines.
    fs::permissions(repo() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_directories(repo() / "dir");
    fs::rename(repo() / "kept.txt", repo() / "dir/kept.txt");
    fs::rename(repo() / "moved.txt", repo() / "dir/renamed.txt");
    // Keeps most of the moved lines and changes the rest, so git still pairs the two paths as a
    // rename, now with edits.
    write("dir/renamed.txt", lines(0, 36, "moved") + "one more\n");
    fs::remove(repo() / "gone.txt");
    fs::remove(repo() / "link");
    // A symbolic link replaces the regular file at the same path, which changes the entry's type.
    fs::create_symlink("a.txt", repo() / "link");
    write("tail.txt", "no newline, still");
    write(std::string("caf\xe9.txt"), "latin-1 name\nchanged\n");
    commit_all("edits");

    // A merge whose first parent changed one file and whose second changed another.
    run_git({"checkout", "-q", "-b", "side"});
    write("side.txt", "from the side\n");
    write("a.txt", numbered_lines({0, 15, 29}) + "line 30\n");
    commit_all("side");
    run_git({"checkout", "-q", "main"});
    write("main.txt", "on main\n");
    commit_all("main");
    // --no-ff makes a two-parent commit whose first parent is main's commit.
    run_git({"merge", "-q", "--no-ff", "-m", "merge", "side"});

    // The file that was a symbolic link becomes a file again.
    fs::remove(repo() / "link");
    write("link", "plain again\n");
    // A file becomes a folder of the same name; a folder sorts as though its name ended in "/".
    fs::remove(repo() / "empty.txt");
    write("empty.txt/inner", "now a folder\n");
    write("empty.txt-after", "sorts after the folder\n");
    commit_all("back");
    // And a commit that changes nothing.
    commit_all("nothing");

    // Along first parents from HEAD: ~7 root, ~6 gitlink added, ~5 gitlink moved, ~4 edits, ~3
    // main, ~2 merge, ~1 back, HEAD nothing. HEAD~2^2 is the side commit.
    for (std::string revision :
         {"HEAD~7", "HEAD~6", "HEAD~5", "HEAD~4", "HEAD~3", "HEAD~2^2", "HEAD~2", "HEAD~1", "HEAD"})
        expect_as_git(revision);

    // HEAD~4 is the edits commit.
    auto edits = load(repo(), rev_parse(repo(), "HEAD~4"));
    ASSERT_OK(edits);
    // The mode change shows in the diff view as in the patch.
    if (FileDiff const* diff = diff_of(edits.value(), "run.sh")) {
        ASSERT_GE(diff->lines.size(), 3u);
        // Index 0 is the "diff --git" line, so the two mode lines follow it directly.
        EXPECT_EQ(diff->lines[1].text, "old mode 100644");
        EXPECT_EQ(diff->lines[2].text, "new mode 100755");
        EXPECT_EQ(diff->lines[2].kind, DiffLineKind::FileHeader);
    }
    if (FileDiff const* diff = diff_of(edits.value(), "bin.dat")) {
        EXPECT_TRUE(diff->is_binary);
    }
    if (FileDiff const* diff = diff_of(edits.value(), "dir/renamed.txt")) {
        EXPECT_EQ(diff->old_path, "moved.txt");
    }
    // Looked up by the readable path, while raw_path must still hold the original byte.
    if (FileDiff const* diff = diff_of(edits.value(), "caf\xef\xbf\xbd.txt")) {
        EXPECT_EQ(diff->raw_path, "caf\xe9.txt");
    }

    auto merge = load(repo(), rev_parse(repo(), "HEAD~2"));
    ASSERT_OK(merge);
    // A merge's base is its first parent, here main's commit at HEAD~3.
    EXPECT_EQ(merge.value().base, rev_parse(repo(), "HEAD~3"));
    // The root is loaded by a 10-character abbreviated id, so prefixes must resolve. It has no
    // parent and so no base.
    auto root = load(repo(), rev_parse(repo(), "HEAD~7").substr(0, 10));
    ASSERT_OK(root);
    EXPECT_EQ(root.value().base, std::nullopt);
}

TEST_F(CommitChangesTest, IdsThatNameNoCommitFail)
{
    write("a.txt", "a\n");
    commit_all("one");
    std::string const tree = trimmed(run_git({"rev-parse", "HEAD^{tree}"}));
    // Each id must fail with "no commit": a well-formed id of no object, a branch name, an empty
    // string, a non-hex string, and the id of a tree, which is an object but not a commit.
    for (std::string id : {std::string("0123456789abcdef0123456789abcdef01234567"),
                           std::string("main"), std::string(""), std::string("zz12"), tree}) {
        SCOPED_TRACE(id);
        auto loaded = load(repo(), id);
        ASSERT_TRUE(loaded.is_error());
        EXPECT_NE(loaded.error().chain().find("no commit"), std::string::npos)
            << loaded.error().chain();
    }
}

TEST_F(CommitChangesTest, AMissingTreeIsAnError)
{
    write("a.txt", "a\n");
    commit_all("one");
    std::string const tree = trimmed(run_git({"rev-parse", "HEAD^{tree}"}));
    // Deletes the loose tree object, whose file name is the id's first two hex digits as a folder
    // and the rest as the name. This assumes the object has not been packed.
    fs::remove(repo() / ".git/objects" / tree.substr(0, 2) / tree.substr(2));
    auto loaded = load(repo(), head());
    ASSERT_TRUE(loaded.is_error());
    EXPECT_NE(loaded.error().chain().find("tree"), std::string::npos) << loaded.error().chain();
}

TEST_F(CommitChangesTest, AShallowBoundaryShowsAgainstTheEmptyTree)
{
    write("a.txt", lines(0, 5));
    commit_all("one");
    write("a.txt", lines(0, 6));
    write("b.txt", "b\n");
    commit_all("two");
    fs::path const clone = m_dir.path() / "clone";
    git(m_dir.path(), {"clone", "-q", "--depth", "1", "file://" + path(), clone.string()});
    ASSERT_TRUE(fs::exists(clone / ".git/shallow"));

    // head() reads the source repository, whose HEAD is the clone's only commit.
    auto loaded = load(clone, head());
    ASSERT_OK(loaded);
    // The boundary commit's parent is absent, so it has no base and is listed against the empty
    // tree, as git show lists it.
    EXPECT_EQ(loaded.value().base, std::nullopt);
    EXPECT_EQ(listed_by_us(loaded.value()), listed_by_git(clone, {"show", "--format=", "HEAD"}));
    EXPECT_EQ(joined(loaded.value().patches), git(clone, {"show", "-M", "--format=", "HEAD"}));
}

TEST_F(CommitChangesTest, AThousandsOfFilesCommitIsListedAndCancels)
{
    write("seed.txt", "seed\n");
    commit_all("seed");
    // 5000 files spread over 50 folders, chosen by i % 50.
    for (int i = 0; i < 5000; ++i)
        write("many/" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt",
              "file " + std::to_string(i) + "\n");
    commit_all("many");

    auto loaded = load(repo(), head());
    ASSERT_OK(loaded);
    EXPECT_EQ(loaded.value().files.size(), 5000u);
    EXPECT_EQ(listed_by_us(loaded.value()), listed_by_git(repo(), {"show", "--format=", "HEAD"}));

    // Set before the load starts: the load must fail with exactly the message "cancelled".
    std::atomic<bool> cancel = true;
    auto before = load(repo(), head(), &cancel);
    ASSERT_TRUE(before.is_error());
    EXPECT_EQ(before.error().message(), "cancelled");

    // Cancelled from another thread while it runs.
    cancel = false;
    auto repository = open_repository(path());
    ASSERT_OK(repository);
    std::string const id = head();
    // Empty until the thread stores a result, so the checks below can tell whether the load
    // returned at all.
    std::optional<Result<CommitChanges>> during;
    std::thread loader(
        [&] { during = load_commit_changes(repository.value().get(), id, &cancel); });
    // Late enough to find the load under way; the load takes far longer than this.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel = true;
    // join orders the thread's write to during before the reads below.
    loader.join();
    ASSERT_TRUE(during.has_value());
    ASSERT_TRUE(during->is_error());
    EXPECT_EQ(during->error().message(), "cancelled");
}

} // namespace
} // namespace git_client
