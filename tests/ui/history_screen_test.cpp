#include "ui/history_screen.h"

#include "base/hex.h"
#include "git/graph.h"
#include "runtime/ui/colors.h"
#include "ui/draw.h"
#include "ui/history_view.h"
#include "ui/hit_list.h"

#include "tests/runtime/ui/golden.h"
#include "tests/support/repository_fixtures.h"
#include "tests/support/test_support.h"
#include "tests/ui/app_window.h"

#include <algorithm>
#include <cmath>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::AppWindow;
using testing::commit_file;
using testing::git;
using testing::ids_of;
using testing::lines_of;
using testing::rev_parse;
using testing::TempDir;
using zarn_ui::Color;
using zarn_ui::Point;

class HistoryScreenTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::isolate_git_configuration(); }

    TempDir m_dir;
    fs::path repo() const { return m_dir.path() / "repo"; }
};

bool near(Color a, Color b, double tolerance = 0.03)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// main: base, m1, merge(side); side: s1 — a history with two lanes and one merge.
void make_merge_history(fs::path const& repo)
{
    testing::init_repository(repo);
    commit_file(repo, "a.txt", "base\n", "base");
    git(repo, {"checkout", "-q", "-b", "side"});
    commit_file(repo, "s.txt", "side\n", "side work");
    git(repo, {"checkout", "-q", "main"});
    commit_file(repo, "a.txt", "base\nmain\n", "main work");
    git(repo, {"merge", "-q", "--no-ff", "-m", "Merge side", "side"});
}

TEST_F(HistoryScreenTest, RowsFollowTheGraphAndAMergeNodeIsLargerAndHollow)
{
    make_merge_history(repo());
    auto window = AppWindow::open(repo());
    window.character(U'2');
    auto const& state = window.state();
    ASSERT_EQ(state.snapshot.commits.size(), 4u);

    std::vector<CommitEntry> commits = state.snapshot.commits;
    EXPECT_EQ(state.graph, compute_graph(commits));
    EXPECT_EQ(state.graph.width, 2u);

    // Every commit is a row, its node labelled as the row reads, the first one selected.
    for (size_t i = 0; i < commits.size(); ++i) {
        auto const* hit = window.app().hits().find_node("git.commit:" + commits[i].id);
        ASSERT_NE(hit, nullptr) << i;
        EXPECT_EQ(hit->node->label,
                  commits[i].summary + " by Test User, " + commits[i].relative_time);
        EXPECT_EQ(hit->node->selected, i == 0);
        EXPECT_EQ(hit->command, Command::with_index(CommandId::SelectCommit, i));
    }

    // The merge (row 0) has a hollow centre; a plain commit's node is filled.
    auto const colors = zarn_ui::theme::Theme::light().colors;
    auto node_centre = [&](size_t row) {
        auto rect = *window.node_rect("git.commit:" + commits[row].id);
        double const lane = static_cast<double>(state.graph.rows[row]);
        return Point{rect.x0 + 16 + 18 * lane + 9, (rect.y0 + rect.y1) / 2};
    };
    Point const merge = node_centre(0);
    auto pixel = [&](Point p) {
        return window.harness.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
    };
    EXPECT_TRUE(near(pixel(merge), colors.window_background));
    EXPECT_TRUE(near(pixel({merge.x + 4.5, merge.y}), lane_colour(colors, state.graph.rows[0])));
    // Radius 6.5 reaches where a plain node (radius 5) does not.
    EXPECT_TRUE(near(pixel({merge.x - 5.8, merge.y}), lane_colour(colors, state.graph.rows[0])));
    size_t plain = 1;
    while (commits[plain].parents.size() != 1)
        ++plain;
    Point const centre = node_centre(plain);
    EXPECT_TRUE(near(pixel(centre), lane_colour(colors, state.graph.rows[plain])));
    EXPECT_FALSE(
        near(pixel({centre.x - 5.8, centre.y}), lane_colour(colors, state.graph.rows[plain])));
}

TEST_F(HistoryScreenTest, ARepositoryWithoutCommitsShowsNoRowsAndNoDetails)
{
    testing::init_repository(repo());
    auto window = AppWindow::open(repo());
    window.character(U'2');
    for (auto const* hit : window.app().hits().nodes())
        EXPECT_FALSE(hit->node->id.starts_with("git.commit:")) << hit->node->id;
    EXPECT_EQ(selected_commit_entry(window.state()), nullptr);
    window.click({100, 300});
    EXPECT_EQ(window.state().selected_commit, 0u);
}

TEST_F(HistoryScreenTest, AClickAfterScrollingSelectsTheCommitUnderThePointer)
{
    testing::init_repository(repo());
    for (int i = 0; i < 30; ++i)
        commit_file(repo(), "f.txt", std::to_string(i) + "\n", "commit " + std::to_string(i));
    auto window = AppWindow::open(repo());
    window.character(U'2');
    auto const& commits = window.state().snapshot.commits;
    auto const before = *window.node_rect("git.commit:" + commits[0].id);

    // Five wheel lines down over the list.
    Point const over_list{before.x0 + 40, before.y0 + 10};
    window.harness.send_event(zarn_ui::event::Event::wheel(over_list, 5));
    window.render();
    double const scroll = window.state().history_scroll;
    ASSERT_GT(scroll, 0);

    double const pitch =
        window.state().metrics.history_row_height + window.state().metrics.history_row_gap;
    // The row under a point is (point − list top + scroll) / pitch, whatever is drawn there.
    Point const point{before.x0 + 120, before.y0 + 3 * pitch + 10};
    size_t const expected = static_cast<size_t>((point.y - before.y0 + scroll) / pitch);
    ASSERT_GT(expected, 3u);
    window.click(point);
    EXPECT_EQ(window.state().selected_commit, expected);
    EXPECT_EQ(window.state().detail_scroll, 0);
    auto const* hit = window.app().hits().find_node("git.commit:" + commits[expected].id);
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit->node->selected);
}

TEST_F(HistoryScreenTest, ArrowsMoveTheSelectionWithinTheHistory)
{
    testing::init_repository(repo());
    commit_file(repo(), "f.txt", "1\n", "one");
    commit_file(repo(), "f.txt", "2\n", "two");
    auto window = AppWindow::open(repo());
    window.character(U'2');
    auto arrow = [&](zarn_ui::event::Key key) {
        window.harness.send_event(zarn_ui::event::Event::key_down(key));
        window.render();
    };
    arrow(zarn_ui::event::Key::Up);
    EXPECT_EQ(window.state().selected_commit, 0u);
    arrow(zarn_ui::event::Key::Down);
    arrow(zarn_ui::event::Key::Down);
    EXPECT_EQ(window.state().selected_commit, 1u);
}

// What the selected commit changed comes in off the interface thread: "Loading…" first, then
// git's files and counts; a file opens its read-only diff, and Escape goes back to the list.
TEST_F(HistoryScreenTest, ASelectedCommitShowsItsChangedFilesAndTheirReadOnlyDiffs)
{
    make_merge_history(repo());
    git(repo(), {"mv", "s.txt", "t.txt"});
    commit_file(repo(), "a.txt", "base\nmain\nmore\n", "rename and edit");
    auto window = AppWindow::open(repo());
    window.character(U'2');
    window.wait_for_history();
    auto const& details = window.state().history.details;
    ASSERT_TRUE(details.changes) << details.error.value_or("");
    EXPECT_EQ(details.commit, rev_parse(repo(), "HEAD"));

    std::string listed;
    for (FileEntry const& file : details.changes->files) {
        listed += std::to_string(file.additions) + "\t" + std::to_string(file.deletions) + "\t" +
                  (file.old_path ? *file.old_path + " => " : "") + file.path + "\n";
    }
    EXPECT_EQ(listed, git(repo(), {"show", "--numstat", "-M", "--format=", "HEAD"}));

    // The renamed file's row opens its diff: no hunk buttons and no picking, Escape closes it.
    std::string const node = "git.commit-file:" + hex_bytes("a.txt");
    ASSERT_TRUE(window.click_node(node));
    ASSERT_TRUE(details.open_file);
    ASSERT_NE(open_commit_file_diff(window.state()), nullptr);
    EXPECT_EQ(open_commit_file_diff(window.state())->additions(), 1u);
    EXPECT_TRUE(window.has_node("git.commit-file.back"));
    for (auto const* hit : window.app().hits().nodes())
        EXPECT_FALSE(hit->node->id.starts_with("git.hunk:")) << hit->node->id;
    window.key(zarn_ui::event::Key::Escape);
    EXPECT_FALSE(details.open_file);
    EXPECT_TRUE(window.has_node(node));

    // The merge compares with its first parent and says which.
    window.key(zarn_ui::event::Key::Down);
    window.wait_for_history();
    ASSERT_TRUE(details.changes);
    EXPECT_TRUE(details.changes->is_merge);
    EXPECT_EQ(details.changes->base, rev_parse(repo(), "HEAD~1^1"));
    EXPECT_EQ(details.changes->files.size(), 1u);
}

// Past the snapshot's 400 commits the list reads on, page by page, in the walk's order, with the
// lanes of everything held laid out together; End goes to the last commit held.
TEST_F(HistoryScreenTest, ScrollingPastTheSnapshotsCommitsReadsTheNextPages)
{
    testing::init_repository(repo());
    testing::import_history(repo(), 1, 1000);
    auto window = AppWindow::open(repo());
    window.character(U'2');
    ASSERT_EQ(window.state().snapshot.commits.size(), 400u);
    for (int i = 0; i < 4; ++i) {
        window.key(zarn_ui::event::Key::End);
        window.wait_for_history();
    }
    auto const& history = window.state().history;
    EXPECT_TRUE(history.at_end);
    EXPECT_EQ(ids_of(history.commits),
              lines_of(git(repo(), {"log", "--date-order", "--format=%H", "--branches"})));
    std::vector<CommitEntry> all = history.commits;
    EXPECT_EQ(history.graph, compute_graph(all));
    EXPECT_EQ(window.state().selected_commit, history.commits.size() - 1);
    // The first rows are the snapshot's, as they were.
    EXPECT_EQ(history.commits[0], window.state().snapshot.commits[0]);

    window.key(zarn_ui::event::Key::Home);
    EXPECT_EQ(window.state().selected_commit, 0u);
    EXPECT_EQ(window.state().history_scroll, 0);
}

// The filter runs as it is typed, says what it found, links the found commits' lanes, and
// Escape in it brings the whole list back.
TEST_F(HistoryScreenTest, TheFilterFindsWhatGitLogFindsAndEscapeClearsIt)
{
    make_merge_history(repo());
    auto window = AppWindow::open(repo());
    window.character(U'2');
    window.character(U'f', {.ctrl = true});
    EXPECT_EQ(window.state().focus, Focus::HistoryFilter);
    ASSERT_TRUE(window.set_text("git.history.filter", "WORK"));
    window.wait_for_history();
    auto const& filter = window.state().history.filter;
    EXPECT_EQ(filter.query, "WORK");
    std::vector<std::string> const found = ids_of(shown_commits(window.state()));
    std::vector<std::string> const expected =
        lines_of(git(repo(), {"log", "--date-order", "--all", "-i", "--grep=work", "--format=%H"}));
    EXPECT_EQ(found, expected);
    EXPECT_EQ(shown_graph(window.state()).rows.size(), expected.size());
    for (auto const* hit : window.app().hits().nodes()) {
        if (hit->node->id.starts_with("git.commit:")) {
            EXPECT_NE(std::find(found.begin(), found.end(), hit->node->id.substr(11)), found.end());
        }
    }

    // A commit made since is found when the history reloads: the search forgets its walk.
    commit_file(repo(), "a.txt", "later\n", "later work");
    window.app().reload_snapshot();
    window.wait_for_history();
    ASSERT_EQ(filter.commits.size(), expected.size() + 1);
    EXPECT_EQ(filter.commits.front().summary, "later work");

    window.key(zarn_ui::event::Key::Escape);
    EXPECT_FALSE(filter.active());
    EXPECT_EQ(shown_commits(window.state()).size(), 5u);
    EXPECT_EQ(window.state().filter_input.text(), "");
}

// The demonstration repository has no history to walk: its filter reads the commits it holds.
TEST(HistoryFilterOnTheDemonstration, FiltersTheCommitsItHolds)
{
    testing::install_messages();
    auto window = AppWindow::sample();
    window.character(U'2');
    auto const& commits = window.state().snapshot.commits;
    ASSERT_FALSE(commits.empty());
    std::string const word = commits.back().summary.substr(0, commits.back().summary.find(' '));
    ASSERT_TRUE(window.set_text("git.history.filter", word));
    window.render();
    auto const shown = shown_commits(window.state());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().id, commits.back().id);
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    for (CommitEntry const& commit : commits) {
        bool const listed = std::any_of(shown.begin(), shown.end(),
                                        [&](CommitEntry const& c) { return c.id == commit.id; });
        if (lower(commit.summary).find(lower(word)) != std::string::npos) {
            EXPECT_TRUE(listed) << commit.summary;
        }
        if (!listed) {
            EXPECT_EQ(lower(commit.summary + commit.body + commit.author_name + commit.author_email)
                          .find(lower(word)),
                      std::string::npos)
                << commit.summary;
        }
    }
}

TEST(HistoryGeometry, VisibleRowsAreThoseThatReachIntoTheList)
{
    HistoryGeometry geometry;
    geometry.row_height = 68;
    geometry.row_gap = 4;
    zarn_ui::Rect const list{0, 100, 320, 400};
    struct Case {
        double scroll;
        size_t first;
        size_t last;
    } const cases[] = {
        {0, 0, 5},       // rows at 100, 172, 244, 316, 388
        {72, 0, 6},      // row 0 ends at 96: above the list, but kept as the one before
        {720, 9, 15},    // row 10 starts at the top
        {100000, 20, 20} // past the end: nothing reaches in
    };
    for (auto const& c : cases) {
        geometry.first_top = list.y0 - c.scroll;
        auto [first, last] = geometry.visible_rows(list, 20);
        EXPECT_LE(first, c.first) << c.scroll;
        EXPECT_EQ(last, c.last) << c.scroll;
        // Every row that reaches into the list is in the range.
        for (size_t i = 0; i < 20; ++i) {
            bool const reaches = geometry.row_top(i) < list.y1 &&
                                 geometry.row_top(i) + geometry.row_height > list.y0;
            if (reaches) {
                EXPECT_TRUE(i >= first && i < last) << c.scroll << " row " << i;
            }
        }
    }
}

fs::path golden_dir()
{
    char const* source = std::getenv("GIT_CLIENT_SOURCE_DIR");
    return fs::path(source ? source : ".") / "tests" / "ui" / "golden";
}

// The demonstration repository's History and Branches screens, wide and narrow, in both themes,
// against reviewed frames.
TEST(HistoryAndBranchesLooks, FramesMatchTheirGoldenImages)
{
    struct Shot {
        char const* name;
        char32_t screen_key;
        int width;
    } const shots[] = {
        {"history-wide", U'2', 1280},
        {"history-narrow", U'2', 680},
        {"branches", U'3', 1280},
    };
    for (auto const& theme : {zarn_ui::theme::Theme::light(), zarn_ui::theme::Theme::dark()}) {
        for (auto const& shot : shots) {
            std::string const name = std::string(shot.name) + "-" + std::string(theme.name());
            SCOPED_TRACE(name);
            auto window = AppWindow::sample(shot.width, 800, theme);
            window.character(shot.screen_key);
            window.render();
            zarn_ui::testing::expect_matches_golden(window.harness, golden_dir() / (name + ".png"),
                                                    name);
        }
    }
}

} // namespace
} // namespace git_client
