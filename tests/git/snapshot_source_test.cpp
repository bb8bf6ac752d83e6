// One repository's loads shared between threads: they take turns on one loader, and a load
// keeps the lanes it laid out.

#include "git/background_loader.h"
#include "git/graph.h"
#include "git/snapshot_source.h"

#include "tests/git/full_load.h"
#include "tests/git/repository_test.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SnapshotSourceTest : public testing::RepositoryTest {
  protected:
    // Eight committed files, with the even-numbered ones then edited and one untracked file added,
    // give every load unstaged changes and an untracked entry to find.
    void SetUp() override
    {
        RepositoryTest::SetUp();
        for (int i = 0; i < 8; ++i)
            write("f" + std::to_string(i) + ".txt", testing::numbered_lines());
        commit_all("first");
        for (int i = 0; i < 8; i += 2)
            write("f" + std::to_string(i) + ".txt", testing::numbered_lines({i, 20}));
        write("new.txt", "untracked\n");
    }

    std::shared_ptr<SnapshotSource> open()
    {
        auto source = SnapshotSource::open(path());
        EXPECT_OK(source);
        // EXPECT_OK records the failure. Returning nullptr lets the test stop at its ASSERT_TRUE.
        return source.is_ok() ? source.release_value() : nullptr;
    }
};

TEST_F(SnapshotSourceTest, BackgroundAndOwnLoadsFromTwoThreadsTakeTurns)
{
    auto source = open();
    ASSERT_TRUE(source);
    std::atomic<int> finished = 0;
    // Counts finished background loads. The counter is atomic because the background loader works
    // on another thread.
    BackgroundLoader background(source, [&] { ++finished; });
    std::vector<std::string> const own_paths = {"f0.txt", "f1.txt"};
    for (int round = 0; round < 20; ++round) {
        WatchedChanges changes;
        changes.paths = {"f2.txt", "new.txt"};
        // Every third request asks for everything, while own loads alternate their scope, so the
        // two kinds of load meet each other in several combinations.
        changes.everything = round % 3 == 0;
        background.request(std::move(changes));
        auto scope =
            round % 2 ? SnapshotLoader::Scope::Everything : SnapshotLoader::Scope::ChangedPaths;
        // This load runs on the test's thread while a background load may be in progress. Each
        // result must still equal a full load.
        auto own = source->load(own_paths, scope);
        ASSERT_OK(own);
        testing::expect_full_load(own.value(), path());
    }
    // The test waits at most 30 seconds, checking every 5 ms, for the background work to drain.
    auto const deadline = std::chrono::steady_clock::now() + 30s;
    while (background.is_busy() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(background.is_busy());
    EXPECT_GE(finished.load(), 1);
    // The last background result must match a full load of the final repository too.
    auto last = background.take_result();
    ASSERT_TRUE(last);
    testing::expect_full_load(*last, path());
}

TEST_F(SnapshotSourceTest, OpensOnlyARepository)
{
    auto source = open();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->path(), path());
    testing::TempDir elsewhere;
    EXPECT_TRUE(SnapshotSource::open(elsewhere.str()).is_error());
}

TEST_F(SnapshotSourceTest, LoadKeepsTheLanesItLaidOut)
{
    // A side commit merged with --no-ff after a commit on main gives the merge two parents on
    // separate lanes, which makes the graph two wide.
    run_git({"checkout", "-q", "-b", "side"});
    commit_all("on the side");
    run_git({"checkout", "-q", "main"});
    run_git({"commit", "-q", "--allow-empty", "-m", "on main"});
    run_git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});

    auto source = open();
    ASSERT_TRUE(source);
    auto loaded = source->load({}, SnapshotLoader::Scope::Everything);
    ASSERT_OK(loaded);
    std::vector<CommitEntry> commits = loaded.value().snapshot.commits;
    CommitGraph const expected = compute_graph(commits);
    EXPECT_EQ(expected.width, 2u);
    // The graph carried by the load must equal one computed afresh from its commits, and the
    // commits must stay equal to the copy taken before that computation.
    EXPECT_EQ(loaded.value().graph, expected);
    EXPECT_EQ(loaded.value().snapshot.graph_width, expected.width);
    EXPECT_EQ(loaded.value().snapshot.commits, commits);
}

} // namespace
} // namespace git_client
