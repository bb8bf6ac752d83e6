// The window's own loads and the background loads of live refresh share one loader: an own
// load covers every change seen outside the window that no load has looked at yet, and a
// background load it overtook is never installed after it.

#include "git/live_refresh.h"
#include "git/snapshot_source.h"

#include "tests/git/full_load.h"
#include "tests/git/repository_test.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace git_client {
namespace {

using namespace std::chrono_literals;

class LiveRefreshLoadsTest : public testing::RepositoryTest {
  protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        write("a.txt", "one\n");
        write("c.txt", testing::numbered_lines());
        write("dir/d.txt", "four\n");
        commit_all("first");
    }

    std::unique_ptr<LiveRefresh> start(MonitorOptions options)
    {
        auto source = SnapshotSource::open(path());
        EXPECT_OK(source);
        if (source.is_error())
            return nullptr;
        auto refresh = LiveRefresh::start(source.release_value(), options, {});
        EXPECT_TRUE(refresh);
        // Waits until the watches are set up.
        if (refresh)
            (void)refresh->mode();
        return refresh;
    }

    // Waits (at most twenty seconds) until `done` holds.
    static bool wait_until(std::function<bool()> const& done)
    {
        auto const deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    static bool find(std::vector<FileEntry> const& list, std::string_view path)
    {
        return std::ranges::any_of(list,
                                   [&](FileEntry const& entry) { return entry.raw_path == path; });
    }
};

TEST_F(LiveRefreshLoadsTest, OwnLoadShowsChangesMadeOutsideThatNoLoadCoveredYet)
{
    enum class Seen : uint8_t { ReportedAndWaiting, InABurstStillGoingOn, NotSweptYet };
    struct Case {
        char const* name;
        Seen seen;
        MonitorOptions options;
    };
    Case const cases[] = {
        {"reported and waiting", Seen::ReportedAndWaiting, {.quiet = 20ms}},
        {"in a burst still going on",
         Seen::InABurstStillGoingOn,
         {.quiet = 600'000ms, .longest_wait = 600'000ms}},
        {"not swept yet",
         Seen::NotSweptYet,
         {.quiet = 20ms, .poll_interval = 600'000ms, .watch_budget = 1}},
    };
    int round = 0;
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        ++round;
        auto refresh = start(test.options);
        ASSERT_TRUE(refresh);
        // The window's first load: the loader knows the working tree from here on.
        ASSERT_OK(refresh->load_after_own_write({}, SnapshotLoader::Scope::Everything));

        // Saved by an editor outside the window.
        write("a.txt", "saved outside " + std::to_string(round) + "\n");
        write("dir/e.txt", "new outside " + std::to_string(round) + "\n");
        if (test.seen == Seen::ReportedAndWaiting) {
            // The changes wait while a remote job writes.
            ASSERT_TRUE(wait_until([&] { return !refresh->tick(true) && refresh->is_pending(); }));
        }

        // The window's own write, a discard-like rewrite of one working-tree file.
        write("c.txt", testing::numbered_lines({round}));
        std::vector<std::string> const touched = {"c.txt"};
        auto own = refresh->load_after_own_write(touched, SnapshotLoader::Scope::ChangedPaths);
        ASSERT_OK(own);
        EXPECT_TRUE(find(own.value().snapshot.unstaged, "c.txt"));
        EXPECT_TRUE(find(own.value().snapshot.unstaged, "a.txt"));
        EXPECT_TRUE(find(own.value().snapshot.untracked, "dir/e.txt"));
        testing::expect_full_load(own.value(), path());
        // The own load took the waiting changes along: nothing is left to load.
        EXPECT_FALSE(refresh->is_pending());
        EXPECT_FALSE(refresh->tick(false));
        EXPECT_EQ(refresh->loads_started(), 0u);
        run_git({"checkout", "--", "."});
        run_git({"clean", "-fdq"});
    }
}

TEST_F(LiveRefreshLoadsTest, BackgroundLoadRequestedBeforeAnOwnLoadIsNeverInstalled)
{
    auto refresh = start({.quiet = 20ms});
    ASSERT_TRUE(refresh);
    write("a.txt", "saved outside\n");
    ASSERT_TRUE(wait_until([&] {
        // No load finishes before one starts; the tick that starts one takes its result
        // before the loader's thread has even woken.
        EXPECT_FALSE(refresh->tick(false));
        return refresh->loads_started() == 1;
    }));

    write("c.txt", testing::numbered_lines({3}));
    std::vector<std::string> const touched = {"c.txt"};
    auto own = refresh->load_after_own_write(touched, SnapshotLoader::Scope::ChangedPaths);
    ASSERT_OK(own);
    // The background load may not have reached the loader yet: the own load covers its
    // changes all the same.
    EXPECT_TRUE(find(own.value().snapshot.unstaged, "a.txt"));
    testing::expect_full_load(own.value(), path());

    ASSERT_TRUE(wait_until([&] { return !refresh->is_pending(); }));
    EXPECT_FALSE(refresh->tick(false));
    EXPECT_EQ(refresh->loads_started(), 1u);
}

} // namespace
} // namespace git_client
