#include "git/worktree_watcher.h"

#include "tests/support/test_support.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::TempDir;
using testing::write_file;

// inotify queues an event while the write that causes it runs, so everything a step did is
// readable as soon as the step returns: these tests need no waiting.
class WorktreeWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        testing::isolate_git_configuration();
        testing::init_repository(repo());
        write(".gitignore", "build/\n*.tmp\n");
        write("src/main.c", "int main;\n");
        write("src/lib/util.c", "int util;\n");
        write("vendor/kept.c", "tracked below an ignored directory\n");
        git(repo(), {"add", "-A"});
        git(repo(), {"add", "-f", "vendor/kept.c"});
        git(repo(), {"commit", "-q", "-m", "initial"});
        write(".gitignore", "build/\nvendor/\n*.tmp\n");
        git(repo(), {"commit", "-q", "-am", "ignore vendor"});
        write("build/obj/deep/out.o", "object\n");
    }

    fs::path repo() const { return m_dir.path() / "repo"; }
    void write(std::string const& file, std::string_view content)
    {
        write_file(repo() / file, content);
    }

    std::unique_ptr<WorktreeWatcher> open(size_t budget = WorktreeWatcher::unlimited)
    {
        auto opened = WorktreeWatcher::open(repo().string(), budget);
        EXPECT_OK(opened);
        return opened.is_ok() ? opened.release_value() : nullptr;
    }

    static WatchedChanges read(WorktreeWatcher& watcher)
    {
        WatchedChanges changes;
        EXPECT_OK(watcher.read_events(changes));
        return changes;
    }

    TempDir m_dir;
};

TEST_F(WorktreeWatcherTest, EditorSaveByRenameIsReportedByPath)
{
    auto watcher = open();
    ASSERT_TRUE(watcher);
    // An editor writes a temporary file beside the original and renames it over.
    write("src/lib/.util.c.swp", "int util = 2;\n");
    fs::rename(repo() / "src/lib/.util.c.swp", repo() / "src/lib/util.c");

    auto const changes = read(*watcher);
    EXPECT_TRUE(changes.paths.contains("src/lib/util.c"));
    EXPECT_FALSE(changes.metadata);
    EXPECT_FALSE(changes.everything);
    EXPECT_TRUE(read(*watcher).empty()) << "events are read once";
}

TEST_F(WorktreeWatcherTest, NewDirectoriesAreWatchedAsTheyAppear)
{
    auto watcher = open();
    ASSERT_TRUE(watcher);
    size_t const before = watcher->watch_count();
    fs::create_directories(repo() / "docs/guide");
    auto changes = read(*watcher);
    EXPECT_TRUE(changes.paths.contains("docs"));
    EXPECT_EQ(watcher->watch_count(), before + 2);

    write("docs/guide/intro.md", "# Intro\n");
    changes = read(*watcher);
    EXPECT_EQ(changes.paths, (std::set<std::string>{"docs/guide/intro.md"}));

    // A directory moved away is no longer watched under its old name.
    fs::rename(repo() / "docs", repo() / "manual");
    changes = read(*watcher);
    EXPECT_TRUE(changes.paths.contains("docs"));
    EXPECT_TRUE(changes.paths.contains("manual"));
    write("manual/guide/intro.md", "# Moved\n");
    changes = read(*watcher);
    EXPECT_EQ(changes.paths, (std::set<std::string>{"manual/guide/intro.md"}));
}

TEST_F(WorktreeWatcherTest, IgnoredDirectoriesAndTheRepositoryInternalsAreNotWatched)
{
    auto watcher = open();
    ASSERT_TRUE(watcher);
    // Root, src, src/lib and vendor (it still holds a tracked file) in the working tree; the
    // repository directory, refs/ with heads/ and tags/, logs/ and logs/refs on Git's side.
    EXPECT_EQ(watcher->watch_count(), 4u + 6u);

    write("build/obj/deep/out.o", "rebuilt\n");
    git(repo(), {"hash-object", "-w", "--stdin"});
    EXPECT_TRUE(read(*watcher).empty());

    write("vendor/kept.c", "changed\n");
    EXPECT_TRUE(read(*watcher).paths.contains("vendor/kept.c"));

    // Rules that stop ignoring a directory bring its watches.
    write(".gitignore", "vendor/\n*.tmp\n");
    EXPECT_TRUE(read(*watcher).paths.contains(".gitignore"));
    EXPECT_EQ(watcher->watch_count(), 4u + 3u + 6u);
    write("build/obj/deep/out.o", "watched now\n");
    EXPECT_TRUE(read(*watcher).paths.contains("build/obj/deep/out.o"));
}

TEST_F(WorktreeWatcherTest, RepositoryFilesTheWindowShowsAreMetadata)
{
    struct Case {
        char const* name;
        std::vector<std::vector<std::string>> commands;
    };
    Case const cases[] = {
        {"stage", {{"add", "src/main.c"}}},
        {"commit", {{"commit", "-q", "--allow-empty", "-m", "empty"}}},
        {"branch", {{"branch", "topic"}}},
        {"nested branch", {{"branch", "feature/deep/one"}}},
        {"tag", {{"tag", "v1"}}},
        {"pack refs", {{"pack-refs", "--all"}}},
        {"checkout", {{"checkout", "-q", "-b", "other"}}},
        {"stash", {{"stash", "push", "-q", "--include-untracked"}}},
    };
    auto watcher = open();
    ASSERT_TRUE(watcher);
    for (auto const& c : cases) {
        write("src/main.c", std::string("int main; // ") + c.name + "\n");
        (void)read(*watcher);
        for (auto const& command : c.commands)
            git(repo(), command);
        EXPECT_TRUE(read(*watcher).metadata) << c.name;
    }

    // Dropping an older stash entry rewrites only the stash's log.
    write("src/main.c", "int main; // second stash\n");
    git(repo(), {"stash", "push", "-q"});
    (void)read(*watcher);
    git(repo(), {"stash", "drop", "-q", "stash@{1}"});
    EXPECT_TRUE(read(*watcher).metadata) << "stash drop";
}

TEST_F(WorktreeWatcherTest, RunningOutOfWatchesIsItsOwnError)
{
    auto refused = WorktreeWatcher::open(repo().string(), 3);
    ASSERT_TRUE(refused.is_error());
    EXPECT_TRUE(refused.error().has_own(WatcherError::OutOfWatches)) << refused.error().chain();

    // Exactly enough at the start, none left for a new directory.
    auto watcher = open();
    ASSERT_TRUE(watcher);
    size_t const needed = watcher->watch_count();
    watcher = open(needed);
    ASSERT_TRUE(watcher);
    fs::create_directories(repo() / "more");
    WatchedChanges changes;
    auto read = watcher->read_events(changes);
    ASSERT_TRUE(read.is_error());
    EXPECT_TRUE(read.error().has_own(WatcherError::OutOfWatches));
    EXPECT_TRUE(changes.paths.contains("more"));
}

} // namespace
} // namespace git_client
