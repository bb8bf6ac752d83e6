// labels: git
// Staging, unstaging and discarding single lines through the window: the typed line operations,
// and lines picked in the unified diff's gutter with the hunk's buttons and the keyboard, against
// a real repository with the git CLI as judge.

#include "ui/git_client_app.h"

#include "actions/payload.h"

#include "tests/support/test_support.h"
#include "tests/ui/app_window.h"

#include <filesystem>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::AppWindow;
using testing::git;
using testing::TempDir;
using testing::write_file;
using zarn_ui::Point;
using zarn_ui::event::Event;
using zarn_ui::event::Key;

// Fixture for every test: HEAD's f.txt reads a,b,c,d and the working copy reads a,B,c,d,e. The
// commit must come before the rewrite, so the rewrite shows as an unstaged change with nothing
// staged.
class LineOperationsTest : public testing::RepositoryWindowTest {
  protected:
    void SetUp() override
    {
        testing::init_repository(repo());
        write_file(repo() / "f.txt", "a\nb\nc\nd\n");
        git(repo(), {"add", "-A"});
        git(repo(), {"commit", "-q", "-m", "first"});
        // One hunk: -2 "b", +2 "B", +5 "e".
        write_file(repo() / "f.txt", "a\nB\nc\nd\ne\n");
    }

    // Sends the operation through the same path the action layer uses: encoded to JSON and
    // executed as a Repository action named git_client.operation. The render afterwards refreshes
    // the state and the hit map that gutter() and node lookups read.
    static zarn_actions::OperationResult run(AppWindow& window, GitClientOperation operation)
    {
        auto result = window.app().execute_operation(zarn_actions::OperationType::Repository,
                                                     "git_client.operation",
                                                     encode_operation(operation).value().json);
        window.harness.render();
        return result;
    }

    // The index in the selected diff of the line of `kind` reading `text`.
    static size_t line_index(AppWindow& window, DiffLineKind kind, std::string_view text)
    {
        // Scans the selected diff for the first line of that kind whose text starts with `text`,
        // so "B" matches the added line "B".
        FileDiff const* diff = selected_diff(window.state());
        EXPECT_NE(diff, nullptr);
        // The `diff &&` test is needed because EXPECT_NE records a null diff without stopping the
        // test.
        for (size_t i = 0; diff && i < diff->lines.size(); ++i) {
            if (diff->lines[i].kind == kind && diff->lines[i].text.starts_with(text))
                return i;
        }
        ADD_FAILURE() << "no such line: " << text;
        return 0;
    }

    // The middle of line `index`'s gutter, from the first changed line's gutter hit.
    static Point gutter(AppWindow& window, size_t index)
    {
        // Assumes every diff row is as tall as the first PickLine hit and that rows are stacked
        // without gaps. For example, if that hit is row 1 at y0 = 100 with height 20, row 4 lands
        // at 100 + 3·20 + 10 = 170.
        Hit const* first = window.app().hits().find_command(CommandId::PickLine);
        EXPECT_NE(first, nullptr);
        // Without a gutter hit it returns the origin point, after recording the failure.
        if (!first)
            return {};
        double const height = first->rect.height();
        // Both indices are converted to double before subtracting, so a row above the first hit
        // gives a negative offset rather than an unsigned wraparound.
        double const offset =
            static_cast<double>(index) - static_cast<double>(first->command.index);
        return {first->rect.x0 + first->rect.width() / 2,
                first->rect.y0 + offset * height + height / 2};
    }

    // `git show :f.txt` prints the index's blob, so the staged content is checked apart from the
    // working copy.
    std::string index_text() const { return git(repo(), {"show", ":f.txt"}); }
};

zarn_actions::OperationResult const done{zarn_actions::Done{}};

TEST_F(LineOperationsTest, StageUnstageAndDiscardChangeOnlyTheSelectedLines)
{
    AppWindow window = open_window();
    EXPECT_EQ(run(window, StageLines{"f.txt", "+5"}), done);
    EXPECT_EQ(index_text(), "a\nb\nc\nd\ne\n");
    // A staged entry appearing shows that the window reloaded its snapshot after the operation.
    EXPECT_EQ(window.state().snapshot.staged.size(), 1u) << "the window reloaded";
    EXPECT_EQ(window.state().status_message, std::nullopt);

    EXPECT_EQ(run(window, UnstageLines{"f.txt", "+5"}), done);
    EXPECT_EQ(index_text(), "a\nb\nc\nd\n");
    EXPECT_TRUE(window.state().snapshot.staged.empty());

    // A removed line without the added line that replaces it.
    EXPECT_EQ(run(window, StageLines{"f.txt", "-2"}), done);
    // Staging the removal alone drops b from the index without adding B.
    EXPECT_EQ(index_text(), "a\nc\nd\n");

    // Against the index now: +2 "B" and +5 "e"; discarding "+2" keeps "e".
    EXPECT_EQ(run(window, DiscardLines{"f.txt", "+2"}), done);
    // Discard touches only the working copy: B goes, e stays, and the index keeps a,c,d.
    EXPECT_EQ(testing::read_file(repo() / "f.txt"), "a\nc\nd\ne\n");
    EXPECT_EQ(index_text(), "a\nc\nd\n");
    // numstat "1\t0" means one added line (e) and no removed lines remain between the index and
    // the working copy.
    EXPECT_EQ(git(repo(), {"diff", "--numstat"}), "1\t0\tf.txt\n");
}

TEST_F(LineOperationsTest, AStaleSelectionIsRefusedAndNothingIsWritten)
{
    AppWindow window = open_window();
    // `ls-files -s` lists the blob hash of each index entry, so an equal listing afterwards proves
    // the index was not rewritten.
    std::string const index_before = git(repo(), {"ls-files", "-s"});
    for (GitClientOperation operation : {GitClientOperation(StageLines{"f.txt", "+2,+9"}),
                                         GitClientOperation(DiscardLines{"f.txt", "-3"})}) {
        auto result = run(window, operation);
        ASSERT_TRUE(std::holds_alternative<zarn_actions::Failed>(result))
            << operation_name(operation);
        EXPECT_NE(std::get<zarn_actions::Failed>(result).message.find("not a changed line"),
                  std::string::npos)
            << std::get<zarn_actions::Failed>(result).message;
        // The failure message is also shown as the window's status message.
        EXPECT_EQ(std::get<zarn_actions::Failed>(result).message, window.state().status_message);
    }
    EXPECT_EQ(git(repo(), {"ls-files", "-s"}), index_before);
    EXPECT_EQ(testing::read_file(repo() / "f.txt"), "a\nB\nc\nd\ne\n");

    // "7" has no side marker, so the selection cannot be parsed; this fails with a different
    // message prefix from a stale line.
    auto unreadable = run(window, StageLines{"f.txt", "7"});
    ASSERT_TRUE(std::holds_alternative<zarn_actions::Failed>(unreadable));
    // rfind with position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(std::get<zarn_actions::Failed>(unreadable)
                  .message.rfind("cannot read the selected lines: ", 0),
              0u);
    EXPECT_EQ(git(repo(), {"ls-files", "-s"}), index_before);
}

TEST_F(LineOperationsTest, ClickingTheGutterPicksALineAndTheHunkStagesOnlyIt)
{
    AppWindow window = open_window();
    ASSERT_TRUE(window.node("git.hunk:0:Toggle"));
    size_t const e = line_index(window, DiffLineKind::Added, "e");
    Point const at = gutter(window, e);
    // The pixel is sampled before the click so the test can prove that picking changes the
    // drawing.
    auto const before = window.harness.pixel(static_cast<int>(at.x), static_cast<int>(at.y));

    Hit const* hit = window.app().hits().at(at);
    ASSERT_NE(hit, nullptr);
    // The hit reaches past diff_text_start, so a click on the +/- marker also picks the line.
    EXPECT_GT(hit->rect.x1, hit->rect.x0 + window.state().metrics.diff_text_start)
        << "the +/- marker belongs to the gutter";
    window.click(at);
    EXPECT_EQ(window.state().picked_lines, (std::vector<size_t>{e}));
    EXPECT_NE(window.harness.pixel(static_cast<int>(at.x), static_cast<int>(at.y)), before)
        << "a picked line is marked";
    EXPECT_FALSE(window.node("git.hunk:0:Toggle")) << "the lines' buttons replace the hunk's";
    ASSERT_TRUE(window.node("git.lines:Toggle"));
    EXPECT_EQ(window.node("git.lines:Toggle")->node->label, "Stage lines");
    ASSERT_TRUE(window.node("git.lines:Discard"));
    EXPECT_EQ(window.node("git.lines:Discard")->node->label, "Discard lines");

    // A second click on the same gutter drops the line again.
    window.click(at);
    EXPECT_TRUE(window.state().picked_lines.empty());
    // The third click picks e again for the staging step below.
    window.click(at);

    ASSERT_TRUE(window.press("git.lines:Toggle"));
    // Staging the picked e gives the same index as StageLines "+5" in the first test.
    EXPECT_EQ(index_text(), "a\nb\nc\nd\ne\n");
    EXPECT_EQ(window.state().status_message, std::nullopt);
    EXPECT_TRUE(window.state().picked_lines.empty()) << "the reload forgets the lines";

    // The staged side offers to unstage picked lines, and no discard.
    window.app().run_command(Command::on_change(CommandId::SelectChange, {ChangeArea::Staged, 0}));
    window.harness.render();
    window.click(gutter(window, line_index(window, DiffLineKind::Added, "e")));
    ASSERT_TRUE(window.node("git.lines:Toggle"));
    EXPECT_EQ(window.node("git.lines:Toggle")->node->label, "Unstage lines");
    EXPECT_FALSE(window.node("git.lines:Discard"));
    // Delete on the staged side arms nothing, since there is no discard there.
    window.key(Key::Delete);
    EXPECT_EQ(window.state().pending_discard, PendingDiscard::nothing())
        << "nothing to discard here";
    // With a line picked on the staged side, `s` unstages it and the index returns to HEAD's
    // content.
    window.character(U's');
    EXPECT_EQ(index_text(), "a\nb\nc\nd\n");
}

TEST_F(LineOperationsTest, ShiftClickAndDragPickRangesOfChangedLinesOnly)
{
    AppWindow window = open_window();
    size_t const b = line_index(window, DiffLineKind::Removed, "b");
    size_t const big_b = line_index(window, DiffLineKind::Added, "B");
    size_t const e = line_index(window, DiffLineKind::Added, "e");

    window.click(gutter(window, b));
    // Pointer events are built by hand because the click helper sets no modifiers.
    Event shift_down = Event::pointer_down(gutter(window, e));
    shift_down.modifiers.shift = true;
    Event shift_up = Event::pointer_up(gutter(window, e));
    shift_up.modifiers.shift = true;
    window.harness.send_event(shift_down);
    window.harness.send_event(shift_up);
    window.harness.render();
    // A shift-click extends the pick from b to e, keeping only changed rows in diff order; the
    // context rows c and d are skipped.
    EXPECT_EQ(window.state().picked_lines, (std::vector<size_t>{b, big_b, e}))
        << "context lines between are left out";

    window.key(zarn_ui::event::Key::Escape);
    EXPECT_TRUE(window.state().picked_lines.empty());

    // A drag picks every changed row from the press to the release.
    window.harness.send_event(Event::pointer_down(gutter(window, b)));
    window.harness.send_event(Event::pointer_move(gutter(window, big_b)));
    window.harness.send_event(Event::pointer_up(gutter(window, big_b)));
    window.harness.render();
    EXPECT_EQ(window.state().picked_lines, (std::vector<size_t>{b, big_b}));

    // A context line's gutter takes no pick: clicking there is a click elsewhere.
    window.click(gutter(window, big_b + 1));
    EXPECT_TRUE(window.state().picked_lines.empty());

    // `s` stages the picked removal alone.
    window.click(gutter(window, b));
    window.character(U's');
    EXPECT_EQ(index_text(), "a\nc\nd\n");
}

TEST_F(LineOperationsTest, DiscardingPickedLinesAsksTwiceByButtonAndByKey)
{
    for (bool const by_key : {false, true}) {
        SCOPED_TRACE(by_key ? "the Delete key" : "the button");
        // Each pass restores the fixture's working copy and opens a new window, so no armed
        // discard or pick carries over from the previous pass.
        write_file(repo() / "f.txt", "a\nB\nc\nd\ne\n");
        AppWindow window = open_window();
        window.click(gutter(window, line_index(window, DiffLineKind::Added, "e")));
        auto discard = [&] {
            if (by_key)
                window.key(Key::Delete);
            else
                EXPECT_TRUE(window.press("git.lines:Discard"));
        };
        discard();
        // The first discard only arms; the button's label changes to ask for confirmation.
        EXPECT_EQ(testing::read_file(repo() / "f.txt"), "a\nB\nc\nd\ne\n")
            << "the first press arms";
        ASSERT_TRUE(window.node("git.lines:Discard"));
        EXPECT_EQ(window.node("git.lines:Discard")->node->label, "Discard lines?");
        discard();
        EXPECT_EQ(testing::read_file(repo() / "f.txt"), "a\nB\nc\nd\n");
        // Discarding picked lines leaves the index at HEAD.
        EXPECT_EQ(index_text(), "a\nb\nc\nd\n");
        EXPECT_TRUE(window.state().picked_lines.empty());
        EXPECT_EQ(window.state().status_text, "Discarded 1 line of f.txt \xe2\x80\x94 Ctrl+Z or "
                                              "\"Undo last discard\" brings it back");

        // Ctrl+Z writes the discarded line back into the working copy.
        window.character(U'z', {.ctrl = true});
        EXPECT_EQ(testing::read_file(repo() / "f.txt"), "a\nB\nc\nd\ne\n");
        EXPECT_EQ(window.state().status_text, "Restored lines of f.txt");
    }
}

TEST_F(LineOperationsTest, LinesPickedInTwoHunksGoTogetherAndShowSideBySide)
{
    std::string committed;
    for (int i = 1; i <= 20; ++i)
        committed += "l" + std::to_string(i) + "\n";
    write_file(repo() / "g.txt", committed);
    git(repo(), {"add", "g.txt"});
    git(repo(), {"commit", "-q", "-m", "twenty lines"});
    std::string changed = committed;
    changed.replace(changed.find("l2\n"), 3, "L2\n");
    changed.replace(changed.find("l18\n"), 4, "L18\n");
    write_file(repo() / "g.txt", changed);

    AppWindow window = open_window();
    // Change 1 is g.txt, since f.txt comes first in the unstaged list.
    window.app().run_command(
        Command::on_change(CommandId::SelectChange, {ChangeArea::Unstaged, 1}));
    window.harness.render();
    ASSERT_EQ(selected_diff(window.state())->hunks.size(), 2u);
    size_t const added = line_index(window, DiffLineKind::Added, "L2");
    size_t const removed = line_index(window, DiffLineKind::Removed, "l18");
    // The gutter's left edge is read in the unified layout and later reused in the split layout.
    double const left_edge = window.app().hits().find_command(CommandId::PickLine)->rect.x0;
    window.click(gutter(window, added));
    window.click(gutter(window, removed));
    EXPECT_EQ(window.state().picked_lines, (std::vector<size_t>{added, removed}));
    EXPECT_FALSE(window.node("git.hunk:0:Toggle"));
    EXPECT_FALSE(window.node("git.hunk:1:Toggle"));
    EXPECT_TRUE(window.node("git.lines:Toggle"));

    // Side by side, the picked rows carry the same mark along the halves' left edges.
    window.character(U'd');
    ASSERT_EQ(window.state().settings.settings.diff_layout, DiffLayout::Split);
    // Samples one pixel column just right of the recorded edge, down the whole window height.
    auto column = [&] {
        std::vector<zarn_ui::Color> pixels;
        for (int y = 0; y < window.harness.pixel_height(); ++y)
            pixels.push_back(window.harness.pixel(static_cast<int>(left_edge) + 1, y));
        return pixels;
    };
    auto const picked = column();
    std::vector<size_t> const kept = window.state().picked_lines;
    // Clearing the picks and rendering again gives a baseline; a different column shows the picks
    // are drawn. The picks are then restored for staging.
    window.state().picked_lines.clear();
    window.harness.render();
    EXPECT_NE(column(), picked) << "a picked removed line is marked on the old side";
    window.state().picked_lines = kept;
    window.character(U'd');

    ASSERT_TRUE(window.press("git.lines:Toggle"));
    // The unpicked removal of "l2" stays as context; only the removal of "l18" goes.
    std::string staged = committed;
    // The unpicked removal of l2 stays in the index, so the picked L2 follows it there.
    staged.replace(staged.find("l2\n"), 3, "l2\nL2\n");
    staged.erase(staged.find("l18\n"), 4);
    EXPECT_EQ(git(repo(), {"show", ":g.txt"}), staged);
}

TEST_F(LineOperationsTest, AnAutomaticReloadKeepsPickedLinesOnlyWhileTheDiffStaysTheSame)
{
    AppWindow window = open_window();
    size_t const e = line_index(window, DiffLineKind::Added, "e");
    window.click(gutter(window, e));
    // Loads a fresh snapshot and installs it while keeping the view, as an automatic reload would.
    auto reload = [&] {
        auto loaded = load_snapshot(repo().string());
        ASSERT_OK(loaded);
        install_snapshot_keeping_view(window.state(), loaded.release_value());
        window.harness.render();
    };
    reload();
    // The diff is unchanged, so the pick survives the reload.
    EXPECT_EQ(window.state().picked_lines, (std::vector<size_t>{e}));

    // An editor adds a line on top: the picked place in the diff is another line now.
    write_file(repo() / "f.txt", "new\na\nB\nc\nd\ne\n");
    reload();
    // The line at the picked index changed, so the picks are dropped.
    EXPECT_TRUE(window.state().picked_lines.empty());
    EXPECT_TRUE(window.node("git.hunk:0:Toggle")) << "the hunk's own buttons are back";
}

} // namespace
} // namespace git_client
