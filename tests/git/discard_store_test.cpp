#include "git/discard_store.h"

#include "git/discard_ops.h"
#include "git/line_ops.h"
#include "git/repository.h"
#include "tests/git/repository_test.h"
#include "tests/support/shown_hunk.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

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
         [](std::string const& repo) {
             return discard_hunk(repo, "f", hunk_as_shown(repo, "f", 1));
         },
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

// Undo writes only inside the working tree: a folder on the way that became a symbolic link is
// refused as git refuses it, and a link where a file goes back is replaced, not written through.
TEST_F(DiscardStoreTest, UndoNeverWritesThroughASymbolicLink)
{
    testing::TempDir outside_dir;
    fs::path const outside = outside_dir.path();
    struct Case {
        char const* name;
        std::string file;
        std::string linked; // the folder made a link to `outside` after the discard
    };
    Case const cases[] = {
        {"folder", "d/x.txt", "d"},
        {"inner folder", "d/e/x.txt", "d/e"},
        {"outer folder", "d/e/x.txt", "d"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(repo());
        testing::init_repository(repo());
        write("base", "base\n");
        commit_all("base");
        write(c.file, "untracked work\n");
        ASSERT_OK(discard_file(path(), c.file));
        ASSERT_FALSE(exists(c.file));
        fs::remove_all(repo() / c.linked);
        fs::create_directory_symlink(outside, repo() / c.linked);

        auto undone = undo_last_discard(path());
        ASSERT_TRUE(undone.is_error());
        EXPECT_TRUE(undone.error().has_own(DiscardStoreError::BeyondSymbolicLink));
        EXPECT_NE(undone.error().chain().find("'" + c.file + "' is beyond a symbolic link"),
                  std::string::npos)
            << undone.error().chain();
        EXPECT_TRUE(fs::is_empty(outside)) << "undo wrote outside the working tree";
        EXPECT_EQ(entries(), "discarded " + c.file + "\n");
    }

    // The index holds a link to a file outside; the discard of the file that replaced it
    // brings the link back, and undo replaces the link by the file again.
    fs::remove_all(repo());
    testing::init_repository(repo());
    testing::write_file(outside / "target", "outside\n");
    fs::create_symlink(outside / "target", repo() / "f");
    commit_all("link");
    fs::remove(repo() / "f");
    write("f", "file work\n");
    ASSERT_OK(discard_file(path(), "f"));
    ASSERT_TRUE(fs::is_symlink(repo() / "f"));
    ASSERT_OK(undo_last_discard(path()));
    EXPECT_FALSE(fs::is_symlink(repo() / "f"));
    EXPECT_EQ(read("f"), "file work\n");
    EXPECT_EQ(testing::read_file(outside / "target"), "outside\n");
}

// A small file system of its own, filled to a given free space; unmounted when it goes.
class SmallDisk {
  public:
    explicit SmallDisk(fs::path where) : m_where(std::move(where))
    {
        fs::create_directories(m_where);
        m_mounted = ::mount("tmpfs", m_where.c_str(), "tmpfs", 0, "size=3m") == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_where.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

    uint64_t free_bytes() const
    {
        struct statvfs st;
        ::statvfs(m_where.c_str(), &st);
        return uint64_t(st.f_bavail) * st.f_frsize;
    }
    // Writes a filler file that leaves about `left` bytes free.
    void fill_to(uint64_t left)
    {
        int fd = ::open((m_where / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::string const block(4096, 'x');
        while (free_bytes() > left) {
            size_t const n = std::min<uint64_t>(block.size(), free_bytes() - left);
            if (::write(fd, block.data(), n) <= 0)
                break;
        }
        ::close(fd);
    }
    void empty() { fs::remove(m_where / "filler"); }

  private:
    fs::path m_where;
    bool m_mounted = false;
};

std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A discard on a nearly full disk is all or nothing: it fails for want of space with the file
// untouched and no entry, or it succeeds and undo brings the file back byte for byte.
TEST_F(DiscardStoreTest, ADiscardOnAFullDiskIsAllOrNothing)
{
    SmallDisk disk(m_dir.path() / "small");
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    fs::path const small_repo = m_dir.path() / "small" / "repo";
    // About 200 KB of text: a discard copies it into the store and writes the old version.
    std::string base;
    for (int i = 0; i < 5000; ++i)
        base += "line " + std::to_string(i) + " of the file kept in the repository\n";
    std::string work = "changed first line\n" + base.substr(base.find('\n') + 1);
    work += "one more line at the end\n";

    struct Kind {
        char const* name;
        std::function<Result<void>()> discard;
    };
    std::string const repo_path = small_repo.string();
    SelectedLine const last_line[] = {{LineSide::Added, 5001}};
    Kind const kinds[] = {
        {"file", [&] { return discard_file(repo_path, "f.txt"); }},
        {"hunk",
         [&] { return discard_hunk(repo_path, "f.txt", hunk_as_shown(repo_path, "f.txt", 1)); }},
        {"lines", [&] { return discard_lines(repo_path, "f.txt", last_line); }},
    };
    uint64_t const free_levels[] = {0,         16 << 10,  64 << 10,  140 << 10, 200 << 10,
                                    280 << 10, 400 << 10, 600 << 10, 1000 << 10};
    bool failed = false;
    bool succeeded = false;
    for (auto const& kind : kinds) {
        for (uint64_t const level : free_levels) {
            SCOPED_TRACE(std::string(kind.name) + ", free " + std::to_string(level));
            disk.empty();
            fs::remove_all(small_repo);
            testing::init_repository(small_repo);
            testing::write_file(small_repo / "f.txt", base);
            testing::git(small_repo, {"add", "-A"});
            testing::git(small_repo, {"commit", "-q", "-m", "base"});
            testing::write_file(small_repo / "f.txt", work);
            disk.fill_to(level);

            auto discarded = kind.discard();
            if (discarded.is_error()) {
                failed = true;
                EXPECT_NE(lowercase(discarded.error().chain()).find("no space left on device"),
                          std::string::npos)
                    << discarded.error().chain();
                EXPECT_TRUE(testing::read_file(small_repo / "f.txt") == work)
                    << "the failed discard changed the file: " << discarded.error().chain();
                disk.empty();
                EXPECT_EQ(testing::git(small_repo, {"for-each-ref", "refs/git-client"}), "");
                continue;
            }
            succeeded = true;
            EXPECT_FALSE(testing::read_file(small_repo / "f.txt") == work) << "nothing discarded";
            // Undo needs room for the file it brings back.
            disk.empty();
            auto undone = undo_last_discard(repo_path);
            ASSERT_OK(undone);
            EXPECT_TRUE(testing::read_file(small_repo / "f.txt") == work) << "undo lost bytes";
        }
    }
    // The levels reach from a disk too full for any discard to one with room to spare.
    EXPECT_TRUE(failed);
    EXPECT_TRUE(succeeded);
}

} // namespace
} // namespace git_client
