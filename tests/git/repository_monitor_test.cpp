/*
 * Tests RepositoryMonitor, which gathers changes to a repository's working tree and git metadata.
 * It hands them over as one batch after a quiet time, bounded by longest_wait, and then calls
 * back. Changes are found through watches, or by polling when the watch budget is too small or
 * runs out. The fixture builds a committed repository of twenty files in four folders and counts
 * callbacks atomically. Its helpers poll take_changes and the counter against a ten-second
 * deadline, so a test waiting for nothing fails instead of hanging.
 */
#include "git/repository_monitor.h"

#include "tests/support/test_support.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::git;
using testing::TempDir;
using testing::write_file;

class RepositoryMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        testing::isolate_git_configuration();
        testing::init_repository(repo());
        // i % 4 spreads the twenty files over dir0 to dir3; for example, file19 lands in dir3, the
        // path the burst test looks for.
        for (int i = 0; i < 20; ++i)
            write("dir" + std::to_string(i % 4) + "/file" + std::to_string(i) + ".txt", "one\n");
        git(repo(), {"add", "-A"});
        git(repo(), {"commit", "-q", "-m", "initial"});
    }

    fs::path repo() const { return m_dir.path() / "repo"; }
    void write(std::string const& file, std::string_view content)
    {
        write_file(repo() / file, content);
    }

    std::unique_ptr<RepositoryMonitor> start(MonitorOptions options)
    {
        // The callback may run on a thread other than the test's, which is why the counter is
        // atomic.
        auto monitor = RepositoryMonitor::start(repo().string(), options, [this] { ++m_notified; });
        EXPECT_TRUE(monitor);
        // The watches are set up on the monitor's thread; this waits for them.
        if (monitor)
            (void)monitor->mode();
        return monitor;
    }

    // Waits (at most ten seconds) until the monitor has changes, and takes them.
    static std::optional<WatchedChanges> wait_for_changes(RepositoryMonitor& monitor)
    {
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto changes = monitor.take_changes())
                return changes;
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    // The monitor hands the changes over first and calls back after; waits (at most ten
    // seconds) for the call.
    int wait_for_notification() const
    {
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        // Returns the count seen so far, which is 0 if the deadline passed without a call.
        while (m_notified.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return m_notified.load();
    }

    TempDir m_dir;
    std::atomic<int> m_notified{0};
};

TEST_F(RepositoryMonitorTest, BurstIsHandedOverOnceAfterItEnds)
{
    // A long quiet time, so that a slow machine cannot split the burst.
    auto monitor = start({.quiet = 400ms, .longest_wait = 5000ms});
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->mode(), MonitorMode::Watching);
    // Twenty file rewrites and a commit form one burst that touches both the working tree and the
    // metadata.
    for (int i = 0; i < 20; ++i)
        write("dir" + std::to_string(i % 4) + "/file" + std::to_string(i) + ".txt", "two\n");
    git(repo(), {"commit", "-q", "-am", "second"});

    auto changes = wait_for_changes(*monitor);
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->metadata);
    EXPECT_TRUE(changes->paths.contains("dir3/file19.txt"));
    EXPECT_EQ(wait_for_notification(), 1);
    // Waiting longer than the 400 ms quiet time shows that neither a second batch nor a second
    // callback follows.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(monitor->take_changes());
    EXPECT_EQ(m_notified.load(), 1);
}

TEST_F(RepositoryMonitorTest, ForgottenChangesAreNeverHandedOver)
{
    // An unlimited budget lets the monitor watch the whole tree, while a budget of one is too
    // small and forces polling. The same steps run in both modes.
    for (size_t budget : {WorktreeWatcher::unlimited, size_t{1}}) {
        SCOPED_TRACE(budget == 1 ? "polling" : "watching");
        auto monitor = start({.quiet = 50ms, .poll_interval = 50ms, .watch_budget = budget});
        ASSERT_TRUE(monitor);
        // The window's own operation: it writes, takes every change along and loads.
        write("dir1/file1.txt", "own write " + std::to_string(budget) + "\n");
        git(repo(), {"add", "dir1/file1.txt"});
        monitor->take_all_changes();
        // 300 ms is six quiet times and six poll intervals, long enough for any leftover change to
        // show up.
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(monitor->take_changes());

        // Someone else's change afterwards still counts.
        write("dir2/file2.txt", "theirs " + std::to_string(budget) + "\n");
        auto changes = wait_for_changes(*monitor);
        ASSERT_TRUE(changes);
        EXPECT_TRUE(changes->paths.contains("dir2/file2.txt"));
        // The own write was taken along by take_all_changes and does not come back in the later
        // batch.
        EXPECT_FALSE(changes->paths.contains("dir1/file1.txt"));
    }
}

TEST_F(RepositoryMonitorTest, IgnoredFilesBesideTheSourcesBringNothing)
{
    write(".gitignore", "*.o\n");
    // forced.o matches the ignore pattern but is added with -f, so it is tracked.
    write("dir1/forced.o", "tracked all the same\n");
    git(repo(), {"add", "-f", ".gitignore", "dir1/forced.o"});
    git(repo(), {"commit", "-q", "-m", "ignore objects"});
    auto monitor = start({.quiet = 50ms});
    ASSERT_TRUE(monitor);
    write("dir1/file1.o", "built\n");
    write("dir2/file2.o", "built\n");
    // Writing only ignored, untracked files produces neither changes nor a callback.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(monitor->take_changes());
    EXPECT_EQ(m_notified.load(), 0);

    write("dir1/forced.o", "rebuilt, and tracked\n");
    write("dir1/file1.o", "built again\n");
    auto changes = wait_for_changes(*monitor);
    ASSERT_TRUE(changes);
    // A tracked file counts even though it matches an ignore pattern, while file1.o, written in
    // the same burst, does not.
    EXPECT_EQ(changes->paths, (std::set<std::string>{"dir1/forced.o"}));
}

TEST_F(RepositoryMonitorTest, WithoutWatchesItPollsTheFilesAndTheTree)
{
    // A budget of two watches is too small for this tree, so the monitor starts in polling mode.
    auto monitor = start({.quiet = 20ms, .poll_interval = 50ms, .watch_budget = 2});
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->mode(), MonitorMode::Polling);

    // An editor's save: a new file renamed over the old one.
    write("dir0/.file0.txt.new", "saved\n");
    // The rename replaces the file rather than writing into it; polling must still report it by
    // its final name.
    fs::rename(repo() / "dir0/.file0.txt.new", repo() / "dir0/file0.txt");
    auto changes = wait_for_changes(*monitor);
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->paths.contains("dir0/file0.txt"));

    // The commit changes only git metadata, and polling reports it as such.
    git(repo(), {"commit", "-q", "-am", "saved"});
    changes = wait_for_changes(*monitor);
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->metadata);
}

TEST_F(RepositoryMonitorTest, WatchesRunningOutLaterSwitchToPolling)
{
    // A separate watcher counts the watches the current tree needs. A budget of exactly that count
    // leaves none to spare.
    auto probe = WorktreeWatcher::open(repo().string());
    ASSERT_OK(probe);
    size_t const needed = probe.value()->watch_count();
    auto monitor = start({.quiet = 20ms, .poll_interval = 50ms, .watch_budget = needed});
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->mode(), MonitorMode::Watching);

    // Two new directories would need watches beyond the budget. The monitor then reports
    // everything as changed and switches to polling.
    fs::create_directories(repo() / "new/deeper");
    auto changes = wait_for_changes(*monitor);
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->everything);
    EXPECT_EQ(monitor->mode(), MonitorMode::Polling);

    // No watch exists for the new folders, so only polling can find this file.
    write("new/deeper/file.txt", "found by looking\n");
    changes = wait_for_changes(*monitor);
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->paths.contains("new/deeper/file.txt"));
}

} // namespace
} // namespace git_client
