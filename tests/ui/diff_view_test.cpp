// labels: ui git
#include "ui/diff_view.h"

#include "git/snapshot.h"
#include "runtime/state.h"
#include "runtime/ui/event.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"
#include "settings/settings.h"
#include "ui/draw.h"
#include "ui/git_client_app.h"

#include "tests/support/test_support.h"
#include "tests/ui/app_window.h"

#include <cairo.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using zarn_ui::Color;
using zarn_ui::Point;
using zarn_ui::Rect;
using zarn_ui::event::Event;
using zarn_ui::headless::FrameHarness;
using zarn_ui::theme::Theme;

[[maybe_unused]] ::testing::Environment* const isolation =
    ::testing::AddGlobalTestEnvironment(new testing::GitIsolation);

// Compares only the r, g and b channels and ignores alpha. The default tolerance of 3/255 (about
// 0.0118) lets channels of 0.50 and 0.51 match, which absorbs rounding in blending and
// anti-aliasing.
bool near(Color a, Color b, double tolerance = 3.0 / 255)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string numbered_lines(int first, int last, std::string_view stem = "line")
{
    std::string text;
    for (int n = first; n <= last; ++n)
        text += std::string(stem) + " " + std::to_string(n) + "\n";
    return text;
}

// A hand-made snapshot whose one unstaged file has the diff parsed from `patch`.
LoadedSnapshot snapshot_with_patch(std::string const& path, std::string const& patch,
                                   bool staged = false)
{
    LoadedSnapshot loaded;
    FileEntry entry;
    entry.path = path;
    // The entry's area, the list it joins and the diff side all follow the same `staged` flag, so
    // the selection finds a diff stored under the same path and side.
    entry.area = staged ? ChangeArea::Staged : ChangeArea::Unstaged;
    (staged ? loaded.snapshot.staged : loaded.snapshot.unstaged).push_back(entry);
    loaded.diffs.set(path, staged ? DiffSide::Staged : DiffSide::Unstaged,
                     parse_file_diff(path, language_for_path(path), patch));
    return loaded;
}

// The window at 1280 × 800 on a loaded snapshot, Changes screen, with helpers to click and to
// read back where the diff body lies.
struct Window : testing::AppWindow {
    // Hand-made snapshots pass std::nullopt for repo_path, since no repository lies behind them.
    // Repository::window passes the real directory.
    Window(LoadedSnapshot loaded, std::optional<std::string> repo_path,
           Theme theme = Theme::light())
        : AppWindow(std::make_unique<GitClientApp>(std::move(loaded), std::move(repo_path)), 1280,
                    800, std::move(theme))
    {
    }

    // The diff pane minus the diff header band at its top, in window coordinates.
    Rect body()
    {
        Rect const& pane = app().frame_layout().pane;
        return {pane.x0, pane.y0 + state().metrics.diff_header_height, pane.x1, pane.y1};
    }
    // The colour at the middle of row `row` of the body (unscrolled), `x` from the left.
    Color row_pixel(size_t row, double x)
    {
        // Samples the vertical middle of the row. For example, row 6 with 18-pixel rows lies 6.5 ×
        // 18 = 117 below the body's top. Both coordinates are truncated to whole pixels.
        double const y =
            body().y0 + (static_cast<double>(row) + 0.5) * state().metrics.diff_row_height;
        return harness.pixel(static_cast<int>(x), static_cast<int>(y));
    }
    // True if any hit carries either hunk command. Tests use it to check that no hunk button was
    // laid out at all.
    bool has_hunk_hits()
    {
        return app().hits().find_command(CommandId::ToggleHunk) != nullptr ||
               app().hits().find_command(CommandId::DiscardHunk) != nullptr;
    }
};

// A repository with one committed file and a working-tree change to it.
struct Repository {
    // `dir` is a member, so it is constructed before this body runs, and path() already points
    // inside it here.
    Repository() { testing::init_repository(path()); }
    fs::path path() const { return dir.path() / "repo"; }
    // Writes, stages and commits a single file, so each call adds one commit with the file at
    // exactly `content`.
    void commit(std::string const& name, std::string const& content)
    {
        testing::write_file(path() / name, content);
        testing::git(path(), {"add", name});
        testing::git(path(), {"commit", "-q", "-m", "add " + name});
    }
    Window window()
    {
        // Loads the working tree from disk as the app would, so the diffs come from git itself
        // rather than from a hand-written patch.
        auto loaded = load_snapshot(path().string());
        EXPECT_OK(loaded);
        return Window(std::move(loaded.value()), path().string());
    }

    // Owns the temporary directory; the repository lives in its "repo" subdirectory and goes away
    // with it.
    testing::TempDir dir{"diff-view-test"};
};

// Lines 1..40 with three separate edits, far enough apart to make three hunks.
std::string three_hunk_edit()
{
    std::string text;
    for (int n = 1; n <= 40; ++n) {
        bool const edited = n == 3 || n == 20 || n == 37;
        text += (edited ? "edited " : "line ") + std::to_string(n) + "\n";
    }
    return text;
}

// f.txt of 40 lines committed, then edited in three places: three hunks in the working tree.
struct ThreeHunkRepository : Repository {
    ThreeHunkRepository()
    {
        // The committed content is the plain numbering; the edited text is written but not staged,
        // so all three hunks are unstaged changes.
        commit("f.txt", numbered_lines(1, 40));
        testing::write_file(path() / "f.txt", three_hunk_edit());
    }
};

// --- Rows -----------------------------------------------------------------------------------

// a, b, c, d, e with b, c and d replaced by one line X. Rows of the patch: four file-header
// lines, the hunk header, context a, removed b c d, added X, context e.
TEST(DiffView, ThreeRemovedAndOneAddedLineInBothLayouts)
{
    Repository repo;
    repo.commit("letters.txt", "a\nb\nc\nd\ne\n");
    testing::write_file(repo.path() / "letters.txt", "a\nX\ne\n");
    Window window = repo.window();
    auto const& colors = window.harness.theme().colors;
    Color const background = colors.window_background;
    // Tints are composited over the window background to get the opaque colour a pixel should
    // read.
    Color const removed = removed_tint(colors).over(background);
    Color const added = added_tint(colors).over(background);

    // Unified: one row per line.
    FileDiff const* diff = selected_diff(window.state());
    ASSERT_NE(diff, nullptr);
    // Four file-header lines (diff --git, index, ---, +++), the hunk header, a, b, c, d, X and e
    // make 11 rows. Row 4 is therefore the hunk header, row 5 is a, rows 6–8 are removed, row 9 is
    // added and row 10 is e.
    ASSERT_EQ(diff->lines.size(), 11u);
    // Sampling three pixels inside the right edge reads the row's fill, since these short lines
    // leave that area free of glyphs.
    double const right = window.body().x1 - 3;
    struct Expected {
        size_t row;
        Color colour;
    };
    // Row 5 (context a) and row 10 (context e) keep the plain background; only changed lines are
    // tinted.
    for (Expected const& e : {Expected{5, background}, Expected{6, removed}, Expected{7, removed},
                              Expected{8, removed}, Expected{9, added}, Expected{10, background}}) {
        EXPECT_TRUE(near(window.row_pixel(e.row, right), e.colour)) << "unified row " << e.row;
    }

    // Side by side: X beside b, then two rows with an empty right half, then e on both sides.
    window.character(U'd');
    ASSERT_EQ(window.state().settings.settings.diff_layout, DiffLayout::Split);
    // The sample point sits three pixels left of the rounded middle, at the right end of the left
    // half, clear of the text at its start.
    double const middle = std::round((window.body().x0 + window.body().x1) / 2);
    double const left = middle - 3;
    struct SplitExpected {
        size_t row;
        Color left;
        Color right;
    };
    // Split pairs removed with added lines, so e moves up from row 10 to row 9. Rows 7 and 8 hold
    // c and d with nothing added beside them, so their right half stays background.
    for (auto const& e :
         {SplitExpected{6, removed, added}, SplitExpected{7, removed, background},
          SplitExpected{8, removed, background}, SplitExpected{9, background, background}}) {
        EXPECT_TRUE(near(window.row_pixel(e.row, left), e.left)) << "split row " << e.row;
        EXPECT_TRUE(near(window.row_pixel(e.row, right), e.right)) << "split row " << e.row;
    }
    // The hunk header band spans both halves.
    EXPECT_TRUE(near(window.row_pixel(4, left), colors.panel));
    EXPECT_TRUE(near(window.row_pixel(4, right), colors.panel));
}

// --- Line metrics ---------------------------------------------------------------------------

std::string patch_ending_at(int last)
{
    // The hunk covers three lines ending at `last`. For example, 99 gives "@@ -97,3 +97,3 @@", so
    // the largest line number shown has exactly as many digits as `last`.
    int const first = last - 2;
    std::string patch = "diff --git a/n.txt b/n.txt\n--- a/n.txt\n+++ b/n.txt\n@@ -" +
                        std::to_string(first) + ",3 +" + std::to_string(first) + ",3 @@\n";
    patch += " line\n-old\n+new\n line\n";
    return patch;
}

TEST(DiffView, LineNumberColumnsFollowTheLongestNumber)
{
    zarn_ui::text_render::TextRenderer text;
    double const inset = Theme::light().spacing.inset;
    // The width of a run of `digits` zeros in the monospace font at the diff's 12.5 size; every
    // digit has the same advance.
    auto run = [&](size_t digits) {
        return text
            .measure_styled(std::string(digits, '0'), 12.5,
                            zarn_ui::text_render::FontStyle::Monospace)
            .width;
    };
    double const m_height =
        text.measure_styled("M", 12.5, zarn_ui::text_render::FontStyle::Monospace).height;

    struct Case {
        int last_line;
        size_t digits;
    };
    // 99 and 100 straddle a digit boundary. 123456 is wide enough to pass the minimum column
    // widths, which the check after the loop relies on.
    for (Case c : {Case{99, 2}, Case{100, 3}, Case{123456, 6}}) {
        SCOPED_TRACE(c.last_line);
        Window window(snapshot_with_patch("n.txt", patch_ending_at(c.last_line)), std::nullopt);
        PaintMetrics const& m = window.state().metrics;
        // Each number column is its digits plus an inset on each side, but never narrower than 40
        // (old numbers) or 44 (new numbers). The gutter is the two columns together, at least 84.
        double const number_width = std::max(2 * inset + run(c.digits), 40.0);
        double const gutter_width = number_width + std::max(2 * inset + run(c.digits), 44.0);
        // A row is one line of text plus two pixels, at least 18; the text is centred vertically
        // by splitting the leftover height evenly.
        EXPECT_DOUBLE_EQ(m.diff_row_height, std::max(m_height + 2, 18.0));
        EXPECT_DOUBLE_EQ(m.diff_text_offset, (m.diff_row_height - m_height) / 2);
        EXPECT_DOUBLE_EQ(m.diff_number_width, number_width);
        EXPECT_DOUBLE_EQ(m.diff_gutter_width, gutter_width);
        EXPECT_DOUBLE_EQ(m.diff_text_start, std::max(gutter_width + 3 * inset, 96.0));
        EXPECT_DOUBLE_EQ(m.diff_inset, inset);
    }
    // Six digits no longer fit the minimum columns: the gutter and the text move right.
    Window wide(snapshot_with_patch("n.txt", patch_ending_at(123456)), std::nullopt);
    // 84 is the gutter made of the two minimum columns (40 + 44), and 96 is the minimum text
    // start; six digits must exceed both.
    EXPECT_GT(wide.state().metrics.diff_gutter_width, 84);
    EXPECT_GT(wide.state().metrics.diff_text_start, 96);
}

// --- Hunk headers and buttons ---------------------------------------------------------------

TEST(DiffView, ALongHunkHeaderEndsBeforeItsButtons)
{
    std::string const section(400, 'w');
    // A 400-character section heading after the "@@" range is far wider than the band, so the
    // header text must be elided.
    std::string const patch = "diff --git a/h.txt b/h.txt\n--- a/h.txt\n+++ b/h.txt\n"
                              "@@ -1,2 +1,2 @@ " +
                              section + "\n-old\n+new\n";
    Window window(snapshot_with_patch("h.txt", patch), std::nullopt);
    // Hunk button nodes are named by hunk index and action; on an unstaged file both Discard and
    // Toggle exist.
    Hit const* discard = window.node("git.hunk:0:Discard");
    Hit const* toggle = window.node("git.hunk:0:Toggle");
    ASSERT_NE(discard, nullptr);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(discard->node->label, "Discard hunk");
    EXPECT_EQ(toggle->node->label, "Stage hunk");
    EXPECT_LT(discard->rect.x1, toggle->rect.x0);

    // The header text is cut with "…" to end one gap before the discard button: the gap stays
    // the plain band colour all along the row, while text reaches close to it.
    auto const& colors = window.harness.theme().colors;
    double const gap = window.harness.theme().spacing.gap;
    int const y = static_cast<int>((discard->rect.y0 + discard->rect.y1) / 2);
    // Scans the pixels strictly inside the gap before the discard button. Any glyph drawn there
    // would break the panel colour.
    for (int x = static_cast<int>(discard->rect.x0 - gap) + 1; x < discard->rect.x0; ++x)
        EXPECT_TRUE(near(window.harness.pixel(x, y), colors.panel)) << "x " << x;
    double const start = window.body().x0 + window.state().metrics.diff_text_start;
    // Recomputes the elision the view should make: the header elided to the width from the text
    // start to one gap before the button.
    std::string const shown = elide_monospace(window.harness.text(), "@@ -1,2 +1,2 @@ " + section,
                                              12.5, discard->rect.x0 - gap - start);
    EXPECT_TRUE(shown.ends_with("…"));
    bool text_near_the_end = false;
    // Looks for glyph ink in the last 20 pixels before the gap. The looser 40/255 tolerance
    // ignores faint anti-aliasing, so only real text counts.
    for (int x = static_cast<int>(discard->rect.x0 - gap - 20); x < discard->rect.x0 - gap; ++x)
        text_near_the_end |= !near(window.harness.pixel(x, y), colors.panel, 40.0 / 255);
    EXPECT_TRUE(text_near_the_end);
}

TEST(DiffView, AStagedFileHasOnlyTheUnstageButton)
{
    // The last argument puts the file in the staged list with a staged diff, so its toggle
    // unstages.
    Window window(snapshot_with_patch("s.txt", patch_ending_at(5), true), std::nullopt);
    Hit const* toggle = window.node("git.hunk:0:Toggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->node->label, "Unstage hunk");
    EXPECT_EQ(toggle->command, Command::with_index(CommandId::ToggleHunk, 0));
    // A staged hunk offers no discard; only the toggle is laid out.
    EXPECT_EQ(window.node("git.hunk:0:Discard"), nullptr);
}

TEST(DiffView, AModeOnlyChangeHasLinesButNoButtons)
{
    Repository repo;
    repo.commit("run.sh", "echo hi\n");
    // Only the executable bit changes, so git reports a mode change: the diff has header lines to
    // show but no hunk to stage or discard.
    fs::permissions(repo.path() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    Window window = repo.window();
    FileDiff const* diff = selected_diff(window.state());
    ASSERT_NE(diff, nullptr);
    EXPECT_FALSE(diff->lines.empty());
    EXPECT_TRUE(diff->hunks.empty());
    EXPECT_FALSE(window.has_hunk_hits());
}

// The muted message drawn 24 right of and 24 below the body's corner: its horizontal extent.
std::pair<double, double> message_extent(Window& window)
{
    // Scans an 18-pixel-high band starting 24 below the body's top across the body's width. It
    // returns the half-open x range of pixels that differ from the background by more than 30/255.
    // If nothing is found, it returns the inverted pair (x1, x0).
    Rect const body = window.body();
    Color const background = window.harness.theme().colors.window_background;
    double first = body.x1;
    double last = body.x0;
    for (int y = static_cast<int>(body.y0 + 24); y < body.y0 + 24 + 18; ++y) {
        for (int x = static_cast<int>(body.x0); x < body.x1; ++x) {
            if (!near(window.harness.pixel(x, y), background, 30.0 / 255)) {
                first = std::min(first, static_cast<double>(x));
                last = std::max(last, static_cast<double>(x + 1));
            }
        }
    }
    return {first, last};
}

TEST(DiffView, BinaryAndEmptyDiffsShowTheirMessageOnly)
{
    Repository repo;
    // Both versions contain NUL bytes, which makes git treat the file as binary.
    repo.commit("blob.bin", std::string("\x01\x02\x00\x03", 4));
    testing::write_file(repo.path() / "blob.bin", std::string("\x00\x05\x06\x00", 4));

    struct Case {
        std::string name;
        std::string message;
    };
    for (Case const& c : {Case{"binary", "Binary file — no textual diff"},
                          Case{"empty", "No changes to display"}}) {
        SCOPED_TRACE(c.name);
        // An optional lets each case build its Window differently in place, since the two cases
        // need different construction arguments.
        std::optional<Window> window;
        if (c.name == "binary") {
            window.emplace(repo.window());
            ASSERT_NE(selected_diff(window->state()), nullptr);
            EXPECT_TRUE(selected_diff(window->state())->is_binary);
        } else {
            // An empty patch yields a diff with no lines at all, which is the empty case.
            window.emplace(snapshot_with_patch("e.txt", ""), std::nullopt);
        }
        EXPECT_FALSE(window->has_hunk_hits());
        auto [first, last] = message_extent(*window);
        // The expected width is measured in the renderer's default style at size 14. The checks
        // below allow a 2-pixel offset and a 3-pixel width difference.
        double const width = window->harness.text().measure(c.message, 14).width;
        EXPECT_NEAR(first, window->body().x0 + 24, 2);
        EXPECT_NEAR(last - first, width, 3);
    }
}

// --- Hunk operations on a real repository ---------------------------------------------------

TEST(DiffView, StageHunkStagesOnlyThatHunk)
{
    ThreeHunkRepository repo;
    Window window = repo.window();
    ASSERT_EQ(selected_diff(window.state())->hunks.size(), 3u);
    ASSERT_TRUE(window.click_node("git.hunk:1:Toggle"));

    // -U0 drops context lines, so each output holds only the changed lines being searched for.
    std::string const cached = testing::git(repo.path(), {"diff", "--cached", "-U0"});
    std::string const unstaged = testing::git(repo.path(), {"diff", "-U0"});
    EXPECT_NE(cached.find("+edited 20"), std::string::npos) << cached;
    // The trailing newline keeps "edited 3" from matching inside "edited 37".
    EXPECT_EQ(cached.find("edited 3\n"), std::string::npos) << cached;
    EXPECT_EQ(cached.find("edited 37"), std::string::npos) << cached;
    EXPECT_NE(unstaged.find("+edited 3\n"), std::string::npos) << unstaged;
    EXPECT_NE(unstaged.find("+edited 37"), std::string::npos) << unstaged;
    EXPECT_EQ(unstaged.find("edited 20"), std::string::npos) << unstaged;

    // The reload shows the staged side first, where that hunk is now the only one; automation
    // pressing its node does what a click does.
    ASSERT_EQ(window.state().selection->list, ChangeArea::Staged);
    Hit const* unstage = window.node("git.hunk:0:Toggle");
    ASSERT_NE(unstage, nullptr);
    EXPECT_EQ(unstage->node->label, "Unstage hunk");
    // Presses through the accessibility action instead of a pointer click. The render afterwards
    // lets the result take effect before git is queried.
    ASSERT_TRUE(window.harness.perform_node_action("git.hunk:0:Toggle",
                                                   zarn_ui::a11y::ActionRequest::press()));
    window.harness.render();
    // Unstaging the only staged hunk empties the index diff and leaves the working file as edited.
    EXPECT_EQ(testing::git(repo.path(), {"diff", "--cached"}), "");
    EXPECT_EQ(testing::read_file(repo.path() / "f.txt"), three_hunk_edit());
}

TEST(DiffView, DiscardTwiceDiscardsOnlyThatHunk)
{
    ThreeHunkRepository repo;
    Window window = repo.window();

    double const unarmed_width = window.node("git.hunk:1:Discard")->rect.width();
    // The first click only arms the confirmation for hunk 1; the file must be unchanged
    // afterwards.
    ASSERT_TRUE(window.click_node("git.hunk:1:Discard"));
    EXPECT_EQ(window.state().pending_discard, PendingDiscard::hunk_number(1));
    EXPECT_EQ(testing::read_file(repo.path() / "f.txt"), three_hunk_edit());
    // Armed, the button asks "Discard?" and so grows by the question mark.
    EXPECT_GT(window.node("git.hunk:1:Discard")->rect.width(), unarmed_width);
    // Only the armed hunk's button grows; hunk 0 keeps the unarmed width.
    EXPECT_DOUBLE_EQ(window.node("git.hunk:0:Discard")->rect.width(), unarmed_width);
    ASSERT_TRUE(window.click_node("git.hunk:1:Discard"));

    std::string expected = three_hunk_edit();
    expected.replace(expected.find("edited 20"), 9, "line 20");
    EXPECT_EQ(testing::read_file(repo.path() / "f.txt"), expected);
    EXPECT_EQ(testing::git(repo.path(), {"diff", "--cached"}), "");
    // Once the discard runs, the confirmation is cleared.
    EXPECT_EQ(window.state().pending_discard, PendingDiscard::nothing());
}

TEST(DiffView, ADiscardArmedThenAClickElsewhereDisarms)
{
    ThreeHunkRepository repo;
    Window window = repo.window();

    ASSERT_TRUE(window.click_node("git.hunk:1:Discard"));
    EXPECT_EQ(window.state().pending_discard, PendingDiscard::hunk_number(1));
    // A click on a plain diff row, then the same button: it only arms again.
    Rect const body = window.body();
    // Clicks the middle of row 7, a diff line below the first hunk's header and away from any
    // button. Any click that is not on the armed button disarms it.
    window.click({body.x0 + 300, body.y0 + 7.5 * window.state().metrics.diff_row_height});
    EXPECT_EQ(window.state().pending_discard, PendingDiscard::nothing());
    ASSERT_TRUE(window.click_node("git.hunk:1:Discard"));
    EXPECT_EQ(window.state().pending_discard, PendingDiscard::hunk_number(1));
    // Arming another hunk's discard moves the confirmation there.
    ASSERT_TRUE(window.click_node("git.hunk:0:Discard"));
    // Only one discard is armed at a time: arming hunk 0 replaces hunk 1, and nothing is discarded
    // either way.
    EXPECT_EQ(window.state().pending_discard, PendingDiscard::hunk_number(0));
    EXPECT_EQ(testing::read_file(repo.path() / "f.txt"), three_hunk_edit());
}

TEST(DiffView, SplitLayoutOffersNoHunkButtonsAndTheKeyResetsTheScroll)
{
    ThreeHunkRepository repo;
    Window window = repo.window();
    Hit const* toggle = window.node("git.hunk:0:Toggle");
    ASSERT_NE(toggle, nullptr);
    // Records where the unified toggle was, so that after switching layout the same point can be
    // clicked.
    Point const where{(toggle->rect.x0 + toggle->rect.x1) / 2,
                      (toggle->rect.y0 + toggle->rect.y1) / 2};

    // A non-zero scroll proves that switching layout resets it, since the rows differ between
    // layouts.
    window.state().diff_scroll = 30;
    window.character(U'd');
    EXPECT_EQ(window.state().settings.settings.diff_layout, DiffLayout::Split);
    EXPECT_EQ(window.state().diff_scroll, 0);
    EXPECT_FALSE(window.has_hunk_hits());
    // In split layout there is no hunk button at that point, so the click must stage nothing.
    window.click(where);
    EXPECT_EQ(testing::git(repo.path(), {"diff", "--cached"}), "");

    window.character(U'd');
    EXPECT_EQ(window.state().settings.settings.diff_layout, DiffLayout::Unified);
    EXPECT_NE(window.node("git.hunk:0:Toggle"), nullptr);
}

TEST(DiffView, ScrollingStopsAtTheEndsAndMovesTheRows)
{
    Repository repo;
    repo.commit("f.txt", numbered_lines(1, 300));
    // Every fourth line edited: one hunk far taller than the window.
    std::string changed;
    for (int n = 1; n <= 300; ++n)
        changed += (n % 4 == 0 ? "edited " : "line ") + std::to_string(n) + "\n";
    testing::write_file(repo.path() / "f.txt", changed);
    Window window = repo.window();
    Rect const body = window.body();
    Point const inside{body.x0 + 200, body.y0 + 100};
    double const before = window.node("git.hunk:0:Toggle")->rect.y0;

    window.harness.send_event(Event::wheel(inside, 1));
    window.harness.render();
    // One wheel step scrolls 36 pixels, and the hunk's toggle moves up by exactly that amount.
    EXPECT_EQ(window.state().diff_scroll, 36);
    EXPECT_DOUBLE_EQ(window.node("git.hunk:0:Toggle")->rect.y0, before - 36);

    window.harness.send_event(Event::wheel(inside, 1000));
    window.harness.render();
    size_t const lines = selected_diff(window.state())->lines.size();
    // The scroll limit is all rows plus 8 pixels of bottom space minus the visible height, and it
    // is zero when the diff fits.
    double const maximum = static_cast<double>(lines) * window.state().metrics.diff_row_height + 8 -
                           window.state().metrics.diff_visible_height;
    EXPECT_DOUBLE_EQ(window.state().diff_scroll, std::max(maximum, 0.0));
    // Scrolled to the end, the hunk header is off screen, so its toggle gets no hit.
    EXPECT_EQ(window.node("git.hunk:0:Toggle"), nullptr);

    window.harness.send_event(Event::wheel(inside, -1000));
    window.harness.render();
    // A large negative wheel clamps at the top, at zero.
    EXPECT_EQ(window.state().diff_scroll, 0);
}

// --- Cost ------------------------------------------------------------------------------------

TEST(DiffView, OnlyVisibleLinesAreHighlightedAndOnlyOnce)
{
    // The 20000 lines of C context are all highlightable, so highlighting every line would show in
    // the count.
    std::string patch =
        "diff --git a/big.c b/big.c\n--- a/big.c\n+++ b/big.c\n@@ -1,20000 +1,20000 @@\n";
    for (int n = 0; n < 20000; ++n)
        patch += " int value_" + std::to_string(n) + " = " + std::to_string(n) + "; // note\n";
    Window window(snapshot_with_patch("big.c", patch), std::nullopt);
    // The visible rows, rounded up, plus one for a row that is partly shown at each end; no first
    // frame may highlight more.
    size_t const rows = static_cast<size_t>(std::ceil(window.state().metrics.diff_visible_height /
                                                      window.state().metrics.diff_row_height)) +
                        1;
    size_t const first = window.state().diff_cache.lines_highlighted();
    EXPECT_GT(first, 0u);
    EXPECT_LE(first, rows);
    // Jumps to row 10000, far from the first screen, so none of its lines were highlighted yet.
    window.state().diff_scroll = 10000 * window.state().metrics.diff_row_height;
    window.harness.render();
    size_t const second = window.state().diff_cache.lines_highlighted();
    EXPECT_LE(second, first + rows);
    window.harness.render();
    // A second render of the same view finds every visible line cached, so the counter does not
    // move.
    EXPECT_EQ(window.state().diff_cache.lines_highlighted(), second);
    // A new snapshot brings new diffs: nothing of the old ones is kept.
    install_snapshot(window.state(), snapshot_with_patch("big.c", patch));
    window.harness.render();
    EXPECT_GT(window.state().diff_cache.lines_highlighted(), second);
}

// --- Golden frames --------------------------------------------------------------------------

// Counts pixels of `actual` (the body's part of the frame) that differ from the golden image by
// more than `tolerance` in any channel.
size_t differing_pixels(cairo_surface_t* golden, cairo_surface_t* frame, Rect const& area,
                        int tolerance)
{
    // Both surfaces are ARGB32 with four bytes per pixel. Golden pixel (x, y) is compared with
    // frame pixel (x + area.x0, y + area.y0).
    unsigned char const* g = cairo_image_surface_get_data(golden);
    unsigned char const* f = cairo_image_surface_get_data(frame);
    int const gs = cairo_image_surface_get_stride(golden);
    int const fs = cairo_image_surface_get_stride(frame);
    size_t count = 0;
    int const x0 = static_cast<int>(area.x0);
    int const y0 = static_cast<int>(area.y0);
    // The loops run over the golden image's size, so the caller must first check that the frame
    // covers the area.
    for (int y = 0; y < cairo_image_surface_get_height(golden); ++y) {
        for (int x = 0; x < cairo_image_surface_get_width(golden); ++x) {
            for (int c = 0; c < 4; ++c) {
                if (std::abs(g[y * gs + x * 4 + c] - f[(y + y0) * fs + (x + x0) * 4 + c]) >
                    tolerance) {
                    ++count;
                    // A pixel counts once, however many of its channels differ.
                    break;
                }
            }
        }
    }
    return count;
}

cairo_surface_t* crop(cairo_surface_t* frame, Rect const& area)
{
    int const width = static_cast<int>(area.x1) - static_cast<int>(area.x0);
    int const height = static_cast<int>(area.y1) - static_cast<int>(area.y0);
    // Returns a new surface; the caller owns it and must destroy it.
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(out);
    // Offsetting the source by minus the area's corner puts that corner at the cut's origin.
    cairo_set_source_surface(cr, frame, -static_cast<int>(area.x0), -static_cast<int>(area.y0));
    cairo_paint(cr);
    cairo_destroy(cr);
    return out;
}

// Two hunks with section headings, comments, a string with escaped quotes and a hex literal, so
// highlighting is exercised. The second hunk's new start of 141 is one past 140 because the first
// hunk turns 7 lines into 8.
std::string const golden_patch =
    "diff --git a/src/scene.c b/src/scene.c\n"
    "index 1a2b3c4..5d6e7f8 100644\n"
    "--- a/src/scene.c\n"
    "+++ b/src/scene.c\n"
    "@@ -96,7 +96,8 @@ static void scene_fill(Scene *scene, Rect rect)\n"
    " static int clip_depth(Scene const *scene)\n"
    " {\n"
    "-    return scene->depth; // old\n"
    "-    int unused = 0x1F;\n"
    "+    if (scene == NULL)\n"
    "+        return 0;\n"
    "+    return scene->clips.count; /* \"clips\" */\n"
    " }\n"
    " \n"
    "@@ -140,4 +141,4 @@ void scene_reset(Scene *scene)\n"
    "     scene->depth = 0;\n"
    "-    scene->dirty = false;\n"
    "+    scene->dirty = true;\n"
    " }\n";

// The compared band is this many pixels tall, measured from the body's top.
constexpr double golden_height = 420;

// The diff body, not the whole window: the header and the file column are drawn by others.
TEST(DiffView, BodyMatchesItsGoldenImages)
{
    // The golden images live in the source tree, so the test needs the source directory from the
    // environment.
    char const* source = std::getenv("GIT_CLIENT_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    fs::path const golden_dir = fs::path(source) / "tests" / "ui" / "golden";
    // With the update variable set, each frame is written as the new golden image and nothing is
    // compared.
    bool const update = std::getenv("GIT_CLIENT_UPDATE_GOLDEN") != nullptr;
    for (Theme const& theme : {Theme::light(), Theme::dark()}) {
        for (DiffLayout layout : {DiffLayout::Unified, DiffLayout::Split}) {
            std::string const name = "diff-" + std::string(layout_name(layout)) + "-" +
                                     std::string(theme.name()) + ".png";
            SCOPED_TRACE(name);
            Window window(snapshot_with_patch("src/scene.c", golden_patch), std::nullopt, theme);
            // Arms hunk 1's discard so the images also show the armed button.
            window.state().pending_discard = PendingDiscard::hunk_number(1);
            if (layout == DiffLayout::Split)
                window.character(U'd');
            // Hover the first hunk's toggle.
            if (Hit const* toggle = window.node("git.hunk:0:Toggle")) {
                window.harness.send_event(
                    Event::pointer_move({(toggle->rect.x0 + toggle->rect.x1) / 2,
                                         (toggle->rect.y0 + toggle->rect.y1) / 2}));
            }
            window.harness.render();
            // A fixed band from the body's top: the diff header above may change its height.
            Rect const body = window.body();
            Rect const area{body.x0, body.y0, body.x1, body.y0 + golden_height};
            cairo_surface_t* frame = window.harness.surface();
            // Flushing finishes pending drawing before the raw bytes are read.
            cairo_surface_flush(frame);
            fs::path const golden = golden_dir / name;
            if (update) {
                fs::create_directories(golden_dir);
                cairo_surface_t* cut = crop(frame, area);
                ASSERT_OK(zarn_ui::headless::write_surface_png(cut, golden));
                cairo_surface_destroy(cut);
                // In update mode, comparison is skipped for this image.
                continue;
            }
            cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
            ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << golden;
            // Checks the golden image's size before comparing, so differing_pixels never reads
            // past the frame.
            ASSERT_EQ(cairo_image_surface_get_width(expected),
                      static_cast<int>(body.x1) - static_cast<int>(body.x0));
            ASSERT_EQ(cairo_image_surface_get_height(expected), static_cast<int>(golden_height));
            size_t const total = static_cast<size_t>(cairo_image_surface_get_width(expected)) *
                                 static_cast<size_t>(cairo_image_surface_get_height(expected));
            // Allows up to 24 of 255 per channel before a pixel counts as different.
            size_t const differing = differing_pixels(expected, frame, area, 24);
            // Small tolerance for glyph rasterisation differences between library builds.
            if (differing > total / 1000) {
                // The actual body goes to the temporary directory so it can be compared by eye or
                // copied over the golden image. A failed write is ignored because the failure is
                // already reported.
                fs::path const actual = fs::temp_directory_path() / ("actual-" + name);
                cairo_surface_t* cut = crop(frame, area);
                (void)zarn_ui::headless::write_surface_png(cut, actual);
                cairo_surface_destroy(cut);
                ADD_FAILURE() << differing << " of " << total << " pixels differ from " << golden
                              << "; this body is in " << actual;
            }
            // Only the loaded golden surface is destroyed here; the frame belongs to the harness.
            cairo_surface_destroy(expected);
        }
    }
}

} // namespace
} // namespace git_client
