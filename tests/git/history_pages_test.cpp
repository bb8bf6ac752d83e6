/*
 * Checks HistoryPager, which carries the commit walk on past the snapshot's window one page at a
 * time, against `git log --date-order` over HEAD, every branch and the remote-tracking refs. A
 * fast-import stream builds about 940 commits: side commits dated before their own parents, a
 * branch and a remote-tracking branch that nothing merges. The tests join the snapshot's 400
 * commits with later pages, skip to the place after a given id, page a shallow clone to its
 * boundary and open an empty repository.
 */
#include "git/history_pages.h"

#include "git/graph.h"
#include "git/snapshot.h"
#include "tests/git/repository_test.h"

#include <gtest/gtest.h>

namespace git_client {
namespace {

using namespace git_client::testing;

class HistoryPagerTest : public RepositoryTest {
  protected:
    // A history of about 900 commits: main with a merge every tenth commit of a side commit
    // dated two hours before its parent (clock skew), a local branch and a remote-tracking
    // branch that nothing merges, each commit dated apart from every other.
    void make_history()
    {
        std::string stream;
        // Appends one fast-import commit. `mark` names it for later `from` and `merge` lines, and
        // `time` is both the author and the committer time. The message is written into f<mark %
        // 5>.txt, so every commit changes that file's content.
        auto commit = [&](std::string const& ref, int mark, long time, std::string const& from,
                          std::string const& merge) {
            std::string const message = "commit " + std::to_string(mark) + "\n\nbody\n";
            stream += "commit " + ref + "\nmark :" + std::to_string(mark) + "\n";
            stream += "author A U Thor <author@example.com> " + std::to_string(time) + " +0000\n";
            stream += "committer C O Mitter <c@example.com> " + std::to_string(time) + " +0000\n";
            stream += "data " + std::to_string(message.size()) + "\n" + message;
            if (!from.empty())
                stream += "from " + from + "\n";
            if (!merge.empty())
                stream += "merge " + merge + "\n";
            stream += "M 644 inline f" + std::to_string(mark % 5) + ".txt\ndata " +
                      std::to_string(message.size()) + "\n" + message + "\n";
        };
        long const base = 1500000000L;
        for (int i = 1; i <= 800; ++i) {
            std::string const previous = i == 1 ? "" : ":" + std::to_string(i - 1);
            if (i % 10 == 0) {
                // Every tenth step first adds a side commit on the same parent, dated 7193 seconds
                // before the main commit that merges it. For i = 10 that is base - 6593, which is
                // older than its own parent :9 at base + 540.
                commit("refs/heads/side", 10000 + i, base + i * 60 - 7200 + 7, previous, "");
                commit("refs/heads/main", i, base + i * 60, previous,
                       ":" + std::to_string(10000 + i));
                continue;
            }
            commit("refs/heads/main", i, base + i * 60, previous, "");
        }
        for (int i = 0; i < 30; ++i)
            commit("refs/heads/feature", 20000 + i, base + 500 * 60 + i * 60 + 13,
                   i == 0 ? ":500" : ":" + std::to_string(20000 + i - 1), "");
        for (int i = 0; i < 30; ++i)
            commit("refs/remotes/origin/topic", 30000 + i, base + 300 * 60 + i * 120 + 29,
                   i == 0 ? ":300" : ":" + std::to_string(30000 + i - 1), "");
        auto result = run_command({"git", "-C", path(), "fast-import", "--quiet"}, {}, {}, stream);
        ASSERT_EQ(result.status, 0) << result.err;
        // fast-import writes only objects and refs; the hard reset fills the index and the working
        // tree from main.
        run_git({"reset", "-q", "--hard", "main"});
    }

    // The walk's order as the git CLI gives it: libgit2's topological walk sorted by time picks,
    // among the commits whose children are all shown, the newest: git's --date-order.
    std::vector<std::string> git_order()
    {
        return lines_of(
            run_git({"log", "--date-order", "--format=%H", "HEAD", "--branches", "--remotes"}));
    }
};

TEST_F(HistoryPagerTest, PagesContinueTheSnapshotWindowInTheCliOrder)
{
    make_history();
    auto loaded = load_snapshot(path());
    ASSERT_TRUE(loaded.is_ok()) << loaded.error().message();
    std::vector<CommitEntry> held = loaded.value().snapshot.commits;
    // The snapshot window holds 400 commits, so the pager skips exactly those and its pages must
    // continue where the window ends.
    ASSERT_EQ(held.size(), 400u);

    auto pager = HistoryPager::open(path());
    ASSERT_TRUE(pager.is_ok()) << pager.error().message();
    pager.value().skip(400);
    while (!pager.value().at_end()) {
        auto page = pager.value().next(150);
        ASSERT_TRUE(page.is_ok());
        ASSERT_FALSE(page.value().empty());
        held.insert(held.end(), page.value().begin(), page.value().end());
    }
    // Past the end, next still succeeds and gives an empty page rather than an error.
    EXPECT_TRUE(pager.value().next(10).value().empty());
    EXPECT_EQ(ids_of(held), git_order());

    // A page holds what the snapshot holds for the same commits (labels, times, texts); only
    // the lanes are the caller's.
    auto again = HistoryPager::open(path());
    ASSERT_TRUE(again.is_ok());
    auto first = again.value().next(400);
    ASSERT_TRUE(first.is_ok());
    std::vector<CommitEntry> window = loaded.value().snapshot.commits;
    // Pages give every commit lane 0, so the snapshot's copy is zeroed to compare all other
    // fields.
    for (auto& commit : window)
        commit.lane = 0;
    EXPECT_EQ(first.value(), window);
    // Lays out the whole joined history; only its running to completion is exercised.
    compute_graph(held);
}

TEST_F(HistoryPagerTest, SkipPastPositionsAfterACommit)
{
    make_history();
    std::vector<std::string> const order = git_order();
    auto pager = HistoryPager::open(path());
    ASSERT_TRUE(pager.is_ok());

    struct Case {
        size_t after;
        size_t count;
    };
    // The same pager is reused for all three cases. The last case starts three from the end, so a
    // page of ten gives the final two commits and leaves the pager at its end.
    for (Case const& c : {Case{0, 3}, Case{399, 5}, Case{order.size() - 3, 10}}) {
        ASSERT_TRUE(pager.value().skip_past(order[c.after]));
        auto page = pager.value().next(c.count);
        ASSERT_TRUE(page.is_ok());
        std::vector<std::string> const expected(order.begin() + c.after + 1,
                                                order.begin() +
                                                    std::min(order.size(), c.after + 1 + c.count));
        EXPECT_EQ(ids_of(page.value()), expected) << "after " << c.after;
    }
    EXPECT_TRUE(pager.value().at_end());
    // An unknown id leaves the walk where it was.
    EXPECT_FALSE(pager.value().skip_past(std::string(40, '0')));
    EXPECT_FALSE(pager.value().skip_past("not an id"));
    // Neither failed skip_past moves the pager, and skip(5) past the end leaves it at the end too.
    EXPECT_TRUE(pager.value().at_end());
    pager.value().skip(5);
    EXPECT_TRUE(pager.value().at_end());
}

TEST_F(HistoryPagerTest, ShallowCloneIsPagedToItsBoundary)
{
    make_history();
    std::string const clone = (m_dir.path() / "shallow").string();
    git(m_dir.path(), {"clone", "-q", "--no-local", "--depth", "450", "--no-single-branch",
                       "file://" + path(), clone});
    // The clone's own log gives the expected ids, so commits cut off by the depth are absent from
    // both sides.
    std::vector<std::string> const expected = lines_of(
        git(clone, {"log", "--date-order", "--format=%H", "HEAD", "--branches", "--remotes"}));
    ASSERT_GT(expected.size(), 450u);
    auto pager = HistoryPager::open(clone);
    ASSERT_TRUE(pager.is_ok());
    std::vector<CommitEntry> all;
    while (!pager.value().at_end()) {
        auto page = pager.value().next(100);
        ASSERT_TRUE(page.is_ok());
        all.insert(all.end(), page.value().begin(), page.value().end());
    }
    EXPECT_EQ(ids_of(all), expected);
}

TEST_F(HistoryPagerTest, EmptyRepositoryHasNoPages)
{
    // make_history is not called, so the repository has no commits. Opening still succeeds, and
    // reading a page gives an empty page rather than an error.
    auto pager = HistoryPager::open(path());
    ASSERT_TRUE(pager.is_ok());
    EXPECT_TRUE(pager.value().at_end());
    auto page = pager.value().next(400);
    ASSERT_TRUE(page.is_ok());
    EXPECT_TRUE(page.value().empty());
}

} // namespace
} // namespace git_client
