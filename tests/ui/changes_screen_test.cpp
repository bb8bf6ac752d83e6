/*
 * Drives the Changes screen through clicks, keys and automation node actions, on real repositories
 * built with the git CLI and on the in-memory demonstration repository. It then checks the
 * resulting index, working tree and view state. Window adds a click by node id and a
 * commit-message helper over AppWindow. RepositoryWindowTest makes a fresh repository per test and
 * opens a new Window on it once the files are in place, replacing any earlier one. Text helpers
 * and the row layout of the change column are checked directly, and golden PNG frames compare the
 * column and the diff header in both themes.
 */
#include "ui/changes_screen.h"

#include "git/snapshot.h"
#include "runtime/state.h"
#include "runtime/ui/event.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/theme.h"
#include "sample/sample_operations.h"
#include "sample/sample_repository.h"
#include "ui/git_client_app.h"

#include "tests/runtime/ui/canvas.h"
#include "tests/support/repository_fixtures.h"
#include "tests/support/test_support.h"
#include "tests/ui/app_window.h"

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::TempDir;
using testing::write_file;
using zarn_ui::Point;
using zarn_ui::Rect;
using zarn_ui::a11y::ActionRequest;
using zarn_ui::event::Key;

// The shared window at 1280 × 800 on a loaded snapshot, with what this screen's tests add: a
// click on a node's rectangle and a commit message typed by automation.
class Window : public testing::AppWindow {
  public:
    // Takes a loaded snapshot and an optional repository path. Without a path the window works on
    // the snapshot alone, as sample_window and the column tests use it.
    Window(LoadedSnapshot loaded, std::optional<std::string> repo_path,
           zarn_ui::theme::Theme theme = zarn_ui::theme::Theme::light())
        : AppWindow(std::make_unique<GitClientApp>(std::move(loaded), std::move(repo_path)), 1280,
                    800, std::move(theme))
    {
    }

    HitList const& hits() { return app().hits(); }
    // The click(string_view) below hides every inherited click overload, so a pointer click at a
    // point has to go through click_at.
    void click_at(Point point) { AppWindow::click(point); }

    // A pointer click in the middle of the node's rectangle; fails the test without the node.
    void click(std::string_view id) { ASSERT_TRUE(click_node(id)) << id; }

    // Types a message into the commit input the way automation does: focus, then set its text.
    void type_message(std::string const& message)
    {
        // Both actions go straight to the harness with no frame between them, and one render
        // afterwards paints the text. An empty message still sets the value, which the
        // empty-message cases rely on.
        ASSERT_TRUE(harness.perform_node_action("git.commit-message", ActionRequest::focus()));
        ASSERT_TRUE(
            harness.perform_node_action("git.commit-message", ActionRequest::set_value(message)));
        render();
    }
};

// A real repository made with the git CLI, and a window opened on it once it is set up.
class RepositoryWindowTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The configuration is isolated again in every test's SetUp, and only then is the
        // repository initialised.
        testing::isolate_git_configuration();
        testing::init_repository(repo());
    }

    fs::path repo() const { return m_dir.path() / "repo"; }
    void write(std::string const& file, std::string_view content)
    {
        write_file(repo() / file, content);
    }
    std::string read(std::string const& file) const { return testing::read_file(repo() / file); }
    std::string run_git(std::vector<std::string> const& args) { return git(repo(), args); }
    std::string porcelain() { return run_git({"status", "--porcelain"}); }
    std::string head_id() { return testing::rev_parse(repo(), "HEAD"); }

    void commit_all(std::string const& message)
    {
        run_git({"add", "-A"});
        run_git({"commit", "-q", "-m", message});
    }

    // Loads the repository as it is at this moment, so tests write and stage files first. Each
    // call replaces the window held in m_window, so a reference from an earlier call must not be
    // used after the next call; the loops below call it once per round.
    Window& open(zarn_ui::theme::Theme theme = zarn_ui::theme::Theme::light())
    {
        auto loaded = load_snapshot(repo().string());
        EXPECT_OK(loaded);
        m_window.emplace(std::move(loaded.value()), repo().string(), std::move(theme));
        return *m_window;
    }

    TempDir m_dir;
    std::optional<Window> m_window;
};

ChangeSelection at(ChangeArea list, size_t index)
{
    // Shorthand for an expected selection: a change list and an index into it.
    return {list, index};
}

TEST_F(RepositoryWindowTest, ClickingAFileRowSelectsItAndShowsItsDiffHeader)
{
    write("a.txt", "one\n");
    write("src/b.txt", "two\n");
    commit_all("base");
    write("a.txt", "one\nmore\n");
    write("src/b.txt", "two\nmore\n");
    Window& window = open();
    // The first unstaged file, a.txt, is selected as soon as the window opens.
    EXPECT_EQ(window.state().selection, at(ChangeArea::Unstaged, 0));

    window.click("git.change.open:Unstaged:src/b.txt");
    // src/b.txt is the second row of the Unstaged list, hence index 1. Selecting a working-tree
    // file brings up the discard button.
    EXPECT_EQ(window.state().selection, at(ChangeArea::Unstaged, 1));
    EXPECT_NE(window.node("git.discard-file"), nullptr);
    Hit const* row = window.node("git.change.open:Unstaged:src/b.txt");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->node->label, "Open src/b.txt diff, M");

    // The row's stage button lies on top of the row and stages rather than selects.
    Hit const* stage = window.node("git.change.Stage:Unstaged:a.txt");
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->node->label, "Stage a.txt");
    Rect const column = window.app().frame_layout().flap;
    // Worked: a row 30 high gives a stage button 20 wide, with its right edge 8 inside the change
    // column.
    EXPECT_DOUBLE_EQ(stage->rect.x1, column.x1 - 8);
    EXPECT_NEAR(stage->rect.width(),
                window.node("git.change.open:Unstaged:a.txt")->rect.height() * 20.0 / 30.0, 1e-9);
}

TEST_F(RepositoryWindowTest, StageButtonsStageAndUnstageOneFile)
{
    write("tracked.txt", "one\n");
    commit_all("base");
    write("tracked.txt", "one\ntwo\n");
    write("new.txt", "fresh\n");
    Window& window = open();

    window.click("git.change.Stage:Untracked:new.txt");
    EXPECT_EQ(porcelain(), "A  new.txt\n M tracked.txt\n");
    Hit const* unstage = window.node("git.change.Unstage:Staged:new.txt");
    ASSERT_NE(unstage, nullptr);
    EXPECT_EQ(unstage->node->label, "Unstage new.txt");

    EXPECT_TRUE(window.press("git.change.Stage:Unstaged:tracked.txt"));
    EXPECT_EQ(porcelain(), "A  new.txt\nM  tracked.txt\n");

    window.click("git.change.Unstage:Staged:new.txt");
    // Unstaging the new file makes it untracked again rather than removing it.
    EXPECT_EQ(porcelain(), "M  tracked.txt\n?? new.txt\n");
    EXPECT_TRUE(window.press("git.change.Unstage:Staged:tracked.txt"));
    EXPECT_EQ(porcelain(), " M tracked.txt\n?? new.txt\n");
}

TEST_F(RepositoryWindowTest, SectionButtonsStageAndUnstageEverything)
{
    write("a.txt", "one\n");
    commit_all("base");
    write("a.txt", "one\ntwo\n");
    write("b.txt", "new\n");
    Window& window = open();
    // An empty section offers no button.
    EXPECT_EQ(window.node("git.changes.unstage-all:Staged"), nullptr);
    EXPECT_EQ(window.node("git.changes.stage-all:Staged"), nullptr);
    ASSERT_NE(window.node("git.changes.stage-all:Unstaged"), nullptr);
    EXPECT_EQ(window.node("git.changes.stage-all:Unstaged")->node->label, "Stage all changes");

    // The expected status shows that the Untracked section's button also staged the modified
    // a.txt. Afterwards neither stage-all button is drawn.
    window.click("git.changes.stage-all:Untracked");
    EXPECT_EQ(porcelain(), "M  a.txt\nA  b.txt\n");
    EXPECT_EQ(window.node("git.changes.stage-all:Unstaged"), nullptr);
    EXPECT_EQ(window.node("git.changes.stage-all:Untracked"), nullptr);

    ASSERT_NE(window.node("git.changes.unstage-all:Staged"), nullptr);
    EXPECT_EQ(window.node("git.changes.unstage-all:Staged")->node->label, "Unstage all changes");
    // Unstage all returns a.txt to an unstaged modification and b.txt to untracked.
    EXPECT_TRUE(window.press("git.changes.unstage-all:Staged"));
    EXPECT_EQ(porcelain(), " M a.txt\n?? b.txt\n");

    // The Unstaged section's button stages both files again, untracked b.txt included.
    EXPECT_TRUE(window.press("git.changes.stage-all:Unstaged"));
    EXPECT_EQ(porcelain(), "M  a.txt\nA  b.txt\n");
}

TEST_F(RepositoryWindowTest, CommittingByButtonOrEnterOpensHistoryOnTheNewCommit)
{
    struct Case {
        char const* name;
        std::function<void(Window&)> submit;
    };
    // The three ways of submitting share one body; each round opens a fresh window on a newly
    // staged edit.
    Case const cases[] = {
        {"button", [](Window& window) { window.click("git.changes.commit"); }},
        {"button node", [](Window& window) { EXPECT_TRUE(window.press("git.changes.commit")); }},
        {"enter", [](Window& window) { window.key(Key::Enter); }},
    };
    write("a.txt", "one\n");
    commit_all("base");
    int round = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The round number makes each edit differ from the last commit, so there is always a
        // staged change to commit.
        write("a.txt", "one\n" + std::to_string(++round) + "\n");
        run_git({"add", "a.txt"});
        Window& window = open();
        std::string const message = std::string("Commit by ") + c.name;
        window.type_message(message);
        ASSERT_NE(window.node("git.changes.commit"), nullptr);
        c.submit(window);

        // The new HEAD's subject is the typed message. The window then shows History with the new
        // commit selected at index 0 and its id equal to HEAD.
        EXPECT_EQ(run_git({"log", "-1", "--format=%s"}), message + "\n");
        EXPECT_EQ(porcelain(), "");
        EXPECT_EQ(window.state().screen, Screen::History);
        EXPECT_EQ(window.state().selected_commit, 0u);
        ASSERT_FALSE(window.state().snapshot.commits.empty());
        EXPECT_EQ(window.state().snapshot.commits[0].id, head_id());
        EXPECT_EQ(window.state().commit_input.text(), "");
        EXPECT_EQ(window.state().focus, Focus::NoFocus);
    }
}

TEST_F(RepositoryWindowTest, CommitWithoutMessageOrStagedFilesDoesNothing)
{
    struct Case {
        char const* message;
        bool stage;
    };
    // The cases are an empty message, a blank one, and a message with nothing staged. They run in
    // order, and the last one unstages what the earlier ones staged.
    Case const cases[] = {{"", true}, {"   ", true}, {"A message", false}};
    write("a.txt", "one\n");
    commit_all("base");
    write("a.txt", "one\ntwo\n");
    std::string const base = head_id();
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string("message \"") + c.message + "\", staged " +
                     (c.stage ? "yes" : "no"));
        if (c.stage)
            run_git({"add", "a.txt"});
        else
            run_git({"reset", "-q", "a.txt"});
        // The status is taken before the window opens so it can be compared after every attempt.
        std::string const status = porcelain();
        Window& window = open();
        window.type_message(c.message);
        // The Commit button is drawn disabled and takes no clicks.
        EXPECT_EQ(window.node("git.changes.commit"), nullptr);
        Rect const message_box = window.node("git.commit-message")->rect;
        // The point lies 25 below the message box's bottom edge and 20 left of its right edge.
        // Unchanged HEAD and status afterwards show that this click commits nothing.
        window.click_at({message_box.x1 - 20, message_box.y1 + 10 + 15});
        EXPECT_FALSE(window.press("git.changes.commit"));
        ASSERT_TRUE(
            window.harness.perform_node_action("git.commit-message", ActionRequest::focus()));
        // Enter with the message box focused is the keyboard path that commits in the previous
        // test.
        window.key(Key::Enter);

        EXPECT_EQ(head_id(), base);
        EXPECT_EQ(porcelain(), status);
        EXPECT_EQ(window.state().screen, Screen::Changes);
        // The failed attempt keeps the typed text, blanks included, and stays on Changes.
        EXPECT_EQ(window.state().commit_input.text(), c.message);
    }
}

TEST_F(RepositoryWindowTest, DiscardFileNeedsTwoPressesInARow)
{
    struct Case {
        char const* name;
        std::function<void(Window&)> interrupt;
    };
    // Each case does something between the two presses that must disarm the pending discard.
    Case const cases[] = {
        {"click on an empty part of the list",
         [](Window& window) {
             Rect const column = window.app().frame_layout().flap;
             // The point is 100 into the column and 60 above the message box.
             window.click_at({column.x0 + 100, window.node("git.commit-message")->rect.y0 - 60});
         }},
        {"click on a section title",
         [](Window& window) {
             Rect const row = window.node("git.change.open:Unstaged:a.txt")->rect;
             // The point is 20 above a.txt's row, which this case takes as the Unstaged section's
             // title.
             window.click_at({row.x0 + 20, row.y0 - 20});
         }},
        {"click in the commit message box",
         [](Window& window) { window.click("git.commit-message"); }},
        {"selection change by arrow key", [](Window& window) { window.key(Key::Down); }},
        {"selection change by click",
         [](Window& window) { window.click("git.change.open:Unstaged:b.txt"); }},
        {"screen switch",
         [](Window& window) {
             // The window leaves for another screen and comes back with 1.
             window.character(U'2');
             window.character(U'1');
         }},
    };
    write("a.txt", "one\n");
    write("b.txt", "two\n");
    commit_all("base");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are rewritten every round because the previous round's discard restored
        // a.txt.
        write("a.txt", "one\nchanged\n");
        write("b.txt", "two\nchanged\n");
        Window& window = open();

        // The unarmed button's width is the reference for checking that the interruption restores
        // the short label.
        double const unarmed_width = window.node("git.discard-file")->rect.width();
        window.click("git.discard-file");
        // A single press only arms the discard; the file is untouched.
        EXPECT_TRUE(window.state().pending_discard.is_file());
        EXPECT_EQ(read("a.txt"), "one\nchanged\n");
        // "Discard file?" is wider than "Discard file".
        EXPECT_GT(window.node("git.discard-file")->rect.width(), unarmed_width);

        c.interrupt(window);
        EXPECT_FALSE(window.state().pending_discard.is_file());
        EXPECT_DOUBLE_EQ(window.node("git.discard-file")->rect.width(), unarmed_width);

        // Back on the first file, two presses in a row discard it and nothing else.
        window.click("git.change.open:Unstaged:a.txt");
        EXPECT_TRUE(window.press("git.discard-file"));
        EXPECT_EQ(read("a.txt"), "one\nchanged\n");
        EXPECT_TRUE(window.press("git.discard-file"));
        EXPECT_EQ(read("a.txt"), "one\n");
        // Only b.txt is still modified, so the discard touched the selected file alone, and
        // nothing is left armed.
        EXPECT_EQ(porcelain(), " M b.txt\n");
        EXPECT_FALSE(window.state().pending_discard.is_file());
    }
}

TEST_F(RepositoryWindowTest, DiscardIsOfferedOnlyForWorkingTreeFiles)
{
    write("a.txt", "one\n");
    commit_all("base");
    write("a.txt", "one\ntwo\n");
    run_git({"add", "a.txt"});
    write("new.txt", "fresh\n");
    Window& window = open();
    // With a staged change present, the first selection is in Staged, and a staged file gets no
    // discard button.
    EXPECT_EQ(window.state().selection, at(ChangeArea::Staged, 0));
    EXPECT_EQ(window.node("git.discard-file"), nullptr);

    window.click("git.change.open:Untracked:new.txt");
    window.click("git.discard-file");
    window.click("git.discard-file");
    // Discarding an untracked file deletes it, while the staged a.txt is left as it was.
    EXPECT_FALSE(fs::exists(repo() / "new.txt"));
    EXPECT_EQ(porcelain(), "M  a.txt\n");
}

TEST_F(RepositoryWindowTest, ARepositoryWithoutChangesShowsEmptySections)
{
    write("a.txt", "one\n");
    commit_all("base");
    Window& window = open();
    // With nothing changed there is no selection.
    EXPECT_FALSE(window.state().selection);
    for (Hit const* hit : window.hits().nodes()) {
        // The prefix git.change also matches git.changes., so no row, no stage or section button
        // and no Commit node may appear. The message input is still drawn.
        EXPECT_FALSE(hit->node->id.starts_with("git.change")) << hit->node->id;
        EXPECT_NE(hit->node->id, "git.discard-file");
    }
    ASSERT_NE(window.node("git.commit-message"), nullptr);
}

TEST(ChangesScreenTexts, CommitButtonLabelCountsStagedFiles)
{
    // Zero staged files gives the bare label, one gives the singular, and larger counts give the
    // plural.
    EXPECT_EQ(commit_button_label(0), "Commit");
    EXPECT_EQ(commit_button_label(1), "Commit 1 file");
    EXPECT_EQ(commit_button_label(2), "Commit 2 files");
    EXPECT_EQ(commit_button_label(10000), "Commit 10000 files");
}

TEST(ChangesScreenTexts, CountsAndTitles)
{
    struct Case {
        char const* path;
        std::optional<std::string> old_path;
        uint32_t additions;
        uint32_t deletions;
        char const* row;
        char const* counts;
        char const* title;
    };
    // The row form uses a hyphen and one space; the header form uses a different minus sign and
    // two spaces. A file with no additions and no deletions gets empty counts, but a single zero
    // side is still shown. A rename is titled old path, arrow, new path.
    Case const cases[] = {
        {"src/app.rs", std::nullopt, 12, 3, "+12 -3", "+12  −3", "src/app.rs"},
        {"README", std::nullopt, 0, 5, "+0 -5", "+0  −5", "README"},
        {"logo.png", std::nullopt, 0, 0, "", "", "logo.png"},
        {"lib/new.c", "lib/old.c", 1, 0, "+1 -0", "+1  −0", "lib/old.c  →  lib/new.c"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        FileEntry entry;
        entry.path = c.path;
        entry.old_path = c.old_path;
        entry.additions = c.additions;
        entry.deletions = c.deletions;
        EXPECT_EQ(row_counts(entry), c.row);
        EXPECT_EQ(diff_header_counts(entry), c.counts);
        EXPECT_EQ(diff_header_title(entry), c.title);
    }
}

// The demonstration repository: every action changes only the snapshot in memory.
Window sample_window()
{
    // There is no repository path, so every action edits only the demonstration snapshot in
    // memory.
    return Window(build_sample_repository(), std::nullopt);
}

std::vector<std::string> paths(std::vector<FileEntry> const& entries)
{
    // Collects entry_path of each entry in order, so lists can be compared by path.
    std::vector<std::string> out;
    for (auto const& entry : entries)
        out.emplace_back(entry_path(entry));
    return out;
}

TEST(SampleChanges, StageButtonsMoveEntriesBetweenLists)
{
    Window window = sample_window();
    // This is a reference into the window's state, so later reads see each action's effect.
    auto const& snapshot = window.state().snapshot;
    auto const staged = paths(snapshot.staged);
    auto const unstaged = paths(snapshot.unstaged);
    auto const untracked = paths(snapshot.untracked);
    ASSERT_GE(staged.size(), 2u);
    ASSERT_FALSE(untracked.empty());

    // Selecting a row first lets the test see the selection reset after the unstage.
    window.click("git.change.open:Unstaged:" + unstaged[0]);
    window.click("git.change.Unstage:Staged:" + staged[0]);
    // The unstaged entry goes to the end of the Unstaged list, with its area changed to match.
    EXPECT_EQ(paths(snapshot.unstaged).back(), staged[0]);
    EXPECT_EQ(snapshot.unstaged.back().area, ChangeArea::Unstaged);
    // The selection returns to the first file.
    EXPECT_EQ(window.state().selection, at(ChangeArea::Staged, 0));

    EXPECT_TRUE(window.press("git.change.Stage:Untracked:" + untracked[0]));
    EXPECT_EQ(paths(snapshot.staged).back(), untracked[0]);
    // Staging an untracked file makes it an Added entry at the end of Staged.
    EXPECT_EQ(snapshot.staged.back().kind, ChangeKind::Added);
    EXPECT_EQ(snapshot.staged.back().area, ChangeArea::Staged);

    EXPECT_TRUE(window.press("git.changes.unstage-all:Staged"));
    EXPECT_TRUE(snapshot.staged.empty());
    // Staging all from the Unstaged section empties Untracked too. The selection now lies in
    // Staged, so there is no discard button.
    EXPECT_TRUE(window.press("git.changes.stage-all:Unstaged"));
    EXPECT_TRUE(snapshot.unstaged.empty());
    EXPECT_TRUE(snapshot.untracked.empty());
    EXPECT_EQ(window.node("git.discard-file"), nullptr);
}

TEST(SampleChanges, CommitMakesANewNewestCommitInMemory)
{
    Window window = sample_window();
    auto const& snapshot = window.state().snapshot;
    size_t const commits = snapshot.commits.size();
    ASSERT_GT(commits, 0u);
    std::string const previous = snapshot.commits[0].id;
    // This is a copy, because the commit empties snapshot.staged and the new commit must carry
    // exactly these files.
    auto const staged = snapshot.staged;
    ASSERT_FALSE(staged.empty());

    window.type_message("Flush the blur pass");
    window.click("git.changes.commit");

    ASSERT_EQ(snapshot.commits.size(), commits + 1);
    CommitEntry const& made = snapshot.commits[0];
    char expected_id[16];
    // The expected id is computed from the commit count before the commit and formatted as seven
    // zero-padded lowercase hex digits. Worked: with 10 commits, 10 × 503 + 2576 = 7606 = 0x1db6,
    // giving "0001db6".
    std::snprintf(expected_id, sizeof expected_id, "%07zx", commits * 503 + 2576);
    EXPECT_EQ(made.id, expected_id);
    EXPECT_EQ(made.summary, "Flush the blur pass");
    EXPECT_EQ(made.relative_time, "just now");
    EXPECT_EQ(made.author_name, snapshot.user_name);
    EXPECT_EQ(made.parents, std::vector<std::string>{previous});
    EXPECT_EQ(made.files, staged);
    // HEAD and the current branch's label move onto the new commit, and the loop below checks that
    // the previous commit no longer carries either.
    EXPECT_EQ(made.refs,
              (std::vector<RefLabel>{{"HEAD", RefKind::Head}, {snapshot.head, RefKind::Branch}}));
    for (auto const& ref : snapshot.commits[1].refs) {
        EXPECT_NE(ref.kind, RefKind::Head);
        EXPECT_NE(ref.name, snapshot.head);
    }
    EXPECT_TRUE(snapshot.staged.empty());
    EXPECT_EQ(window.state().commit_input.text(), "");
    EXPECT_EQ(window.state().focus, Focus::NoFocus);
    // With Staged now empty, the selection falls to the first unstaged file.
    EXPECT_EQ(window.state().selection, at(ChangeArea::Unstaged, 0));
    // Nothing staged any more: the button is disabled again.
    window.type_message("Another");
    EXPECT_EQ(window.node("git.changes.commit"), nullptr);
}

// Pressing a node and clicking its rectangle end in the same state.
TEST(SampleChanges, NodePressesDoWhatClicksDo)
{
    Window probe = sample_window();
    std::vector<std::string> ids;
    // The ids come from a probe window. Each id is then tried on two fresh windows, so every
    // action starts from the same state.
    for (Hit const* hit : probe.hits().nodes()) {
        if (hit->node->id.starts_with("git.change"))
            ids.push_back(hit->node->id);
    }
    // Guards that the sample puts enough row and button nodes on screen for the comparison to mean
    // something.
    ASSERT_GE(ids.size(), 10u);
    for (auto const& id : ids) {
        SCOPED_TRACE(id);
        Window clicked = sample_window();
        Window pressed = sample_window();
        clicked.click(id);
        EXPECT_TRUE(pressed.press(id));
        auto const& a = clicked.state();
        auto const& b = pressed.state();
        // Only the three change lists and the selection are compared, not the whole state.
        EXPECT_EQ(a.snapshot.staged, b.snapshot.staged);
        EXPECT_EQ(a.snapshot.unstaged, b.snapshot.unstaged);
        EXPECT_EQ(a.snapshot.untracked, b.snapshot.untracked);
        EXPECT_EQ(a.selection, b.selection);
    }
}

// A demonstration snapshot with `count` unstaged files and nothing else changed.
LoadedSnapshot many_files(size_t count)
{
    LoadedSnapshot loaded = build_sample_repository();
    loaded.snapshot.staged.clear();
    loaded.snapshot.untracked.clear();
    loaded.snapshot.unstaged.clear();
    for (size_t i = 0; i < count; ++i) {
        FileEntry entry;
        // Files are spread over 97 module directories. Worked: file 5000 lies in module_53, since
        // 5000 − 51 × 97 = 53.
        entry.path = "src/module_" + std::to_string(i % 97) + "/file_" + std::to_string(i) + ".rs";
        // The counts cycle with the index, so rows carry varied numbers.
        entry.additions = static_cast<uint32_t>(i % 50);
        entry.deletions = static_cast<uint32_t>(i % 7);
        entry.area = ChangeArea::Unstaged;
        loaded.snapshot.unstaged.push_back(std::move(entry));
    }
    return loaded;
}

TEST(ChangesColumn, OnlyRowsInTheListAreaAreLaidOut)
{
    Window window(many_files(10000), std::nullopt);
    auto count_rows = [&] {
        size_t rows = 0;
        for (Hit const* hit : window.hits().nodes())
            rows += hit->node->id.starts_with("git.change.open:") ? 1 : 0;
        return rows;
    };
    size_t const visible = count_rows();
    EXPECT_GT(visible, 5u);
    EXPECT_LT(visible, 40u);
    Hit const* first = window.node("git.change.open:Unstaged:src/module_0/file_0.rs");
    Hit const* second = window.node("git.change.open:Unstaged:src/module_1/file_1.rs");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    double const pitch = second->rect.y0 - first->rect.y0;
    // Rows are spaced by their own height plus the theme's inset.
    EXPECT_DOUBLE_EQ(pitch, first->rect.height() + window.harness.theme().spacing.inset);

    // Scrolled to the middle: row 5000 sits where row 0 sat, and a click there selects it.
    double const row_zero_top = first->rect.y0;
    // The scroll is set directly in the state. Because every row shares one pitch, 5000 pitches
    // move row 5000 into row 0's place.
    window.state().file_list_scroll = 5000 * pitch;
    window.render();
    EXPECT_EQ(window.node("git.change.open:Unstaged:src/module_0/file_0.rs"), nullptr);
    Hit const* middle = window.node("git.change.open:Unstaged:src/module_53/file_5000.rs");
    ASSERT_NE(middle, nullptr);
    EXPECT_DOUBLE_EQ(middle->rect.y0, row_zero_top);
    // Without section headers in view a few more rows fit, and no more.
    EXPECT_LT(count_rows(), visible + 5);
    window.click("git.change.open:Unstaged:src/module_53/file_5000.rs");
    // The click hits the laid-out row, so that row's index in the full list is selected.
    EXPECT_EQ(window.state().selection, at(ChangeArea::Unstaged, 5000));
}

TEST(ChangesColumn, RowsScrolledPastTheListTopAreClipped)
{
    Window window(many_files(3), std::nullopt);
    Hit const* header = window.node("git.change.open:Unstaged:src/module_0/file_0.rs");
    ASSERT_NE(header, nullptr);
    double const list_top = window.app().frame_layout().flap.y0;
    // Half of the first row scrolled away: its rectangle starts at the list's top edge.
    window.state().file_list_scroll = header->rect.y0 - list_top + header->rect.height() / 2;
    window.render();
    Hit const* clipped = window.node("git.change.open:Unstaged:src/module_0/file_0.rs");
    ASSERT_NE(clipped, nullptr);
    // The rectangle is clipped at the list top rather than reported at its scrolled position above
    // it.
    EXPECT_DOUBLE_EQ(clipped->rect.y0, list_top);
}

// Golden frames: the column and the diff header (the parts this screen draws) of a few states
// in both themes, compared with a small tolerance. GIT_CLIENT_UPDATE_GOLDEN=1 writes new ones
// after a deliberate change of looks; look at them before committing.

// The frame with everything outside `keep` made transparent black.
cairo_surface_t* masked_copy(cairo_surface_t* frame, std::vector<Rect> const& keep)
{
    int const width = cairo_image_surface_get_width(frame);
    int const height = cairo_image_surface_get_height(frame);
    // Cairo creates image surfaces cleared to transparent black, so whatever the fill does not
    // cover stays that way. The caller owns the returned surface and must destroy it.
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, frame, 0, 0);
    for (Rect const& rect : keep)
        cairo_rectangle(cr, rect.x0, rect.y0, rect.width(), rect.height());
    // One fill over all the rectangles paints the frame's pixels inside them, at the same
    // coordinates.
    cairo_fill(cr);
    cairo_destroy(cr);
    // Flushing finishes drawing before the pixel data is read or written out.
    cairo_surface_flush(copy);
    return copy;
}

void expect_golden(Window& window, std::string const& name)
{
    // Goldens live in the source tree, found through GIT_CLIENT_SOURCE_DIR; without that variable
    // the test fails here.
    char const* source = std::getenv("GIT_CLIENT_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    auto& harness = window.harness;
    std::string const theme(harness.theme().name());
    fs::path const golden =
        fs::path(source) / "tests" / "ui" / "golden" / ("changes-" + name + "-" + theme + ".png");
    FrameLayout const& layout = window.app().frame_layout();
    // The diff header is the top strip of the pane, diff_header_height tall. Together with the
    // change column it is all that is compared.
    Rect const diff_header{layout.pane.x0, layout.pane.y0, layout.pane.x1,
                           layout.pane.y0 + window.state().metrics.diff_header_height};
    cairo_surface_t* actual = masked_copy(harness.surface(), {layout.flap, diff_header});

    // Any value of the variable, even 0, switches to writing the frame as the new golden instead
    // of comparing.
    if (std::getenv("GIT_CLIENT_UPDATE_GOLDEN")) {
        fs::create_directories(golden.parent_path());
        EXPECT_OK(zarn_ui::headless::write_surface_png(actual, golden));
        cairo_surface_destroy(actual);
        return;
    }
    cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
    EXPECT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << golden;
    if (cairo_surface_status(expected) == CAIRO_STATUS_SUCCESS) {
        EXPECT_EQ(cairo_image_surface_get_width(expected), harness.pixel_width());
        EXPECT_EQ(cairo_image_surface_get_height(expected), harness.pixel_height());
        size_t const differing = zarn_ui::testing::differing_pixels(expected, actual, 24);
        // A small allowance for glyph rasterisation differences between library builds.
        size_t const allowed =
            static_cast<size_t>(harness.pixel_width() * harness.pixel_height()) / 2000;
        if (differing > allowed) {
            // A failing frame is written to the temporary directory under the golden's file name,
            // so it can be inspected.
            fs::path const kept = fs::temp_directory_path() / golden.filename();
            EXPECT_OK(zarn_ui::headless::write_surface_png(actual, kept));
            ADD_FAILURE() << differing << " pixels differ from " << golden << "; this frame is in "
                          << kept;
        }
    }
    cairo_surface_destroy(expected);
    cairo_surface_destroy(actual);
}

TEST_F(RepositoryWindowTest, GoldenFrames)
{
    for (auto const& theme : {zarn_ui::theme::Theme::light(), zarn_ui::theme::Theme::dark()}) {
        SCOPED_TRACE(std::string(theme.name()));
        std::string const name(theme.name());
        // The repository is rebuilt from scratch for each theme, so both themes draw the same
        // states.
        fs::remove_all(repo());
        testing::init_repository(repo());
        write("notes.txt", "old\n");
        write("src/lib/util.c", "int one;\nint two;\n");
        write("a-file-with-a-rather-long-name-that-will-not-fit.txt", "x\n");
        commit_all("base");
        {
            SCOPED_TRACE("empty");
            // Without a name the footer asks for an identity.
            run_git({"config", "--unset", "user.name"});
            Window& window = open(theme);
            expect_golden(window, "empty");
            run_git({"config", "user.name", "Test User"});
        }
        {
            SCOPED_TRACE("review");
            // The review state has a staged rename, modified files and a new untracked file.
            run_git({"mv", "notes.txt", "renamed-notes.txt"});
            write("src/lib/util.c", "int one;\nint three;\nint four;\n");
            write("a-file-with-a-rather-long-name-that-will-not-fit.txt", "y\n");
            write("build.sh", "make\n");
            Window& window = open(theme);
            window.click("git.change.open:Unstaged:src/lib/util.c");
            // One click arms the discard, so the frame shows the armed button.
            window.click("git.discard-file");
            window.type_message("Count to four");
            expect_golden(window, "review");
        }
    }
}

} // namespace
} // namespace git_client
