// labels: git
// The window following changes made outside it: an editor's save and a commit in a terminal
// appear by themselves, a large checkout reloads once, the view stays where the user left it,
// and the window's own operations and remote jobs bring no extra reload.

#include "git/live_refresh.h"
#include "ui/git_client_app.h"

#include "tests/support/test_support.h"
#include "tests/ui/app_window.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppWindow;
using testing::git;
using testing::TempDir;
using testing::write_file;

// Forty lines, every one changed when `version` differs: a diff long enough to scroll.
std::string long_text(int version)
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "line " + std::to_string(i) + " version " + std::to_string(version) + "\n";
    return text;
}

class LiveRefreshTest : public testing::RepositoryWindowTest {
  protected:
    void SetUp() override
    {
        testing::init_repository(repo());
        write("a.txt", "one\n");
        write("b.txt", long_text(0));
        write("c.txt", "three\n");
        git(repo(), {"add", "-A"});
        git(repo(), {"commit", "-q", "-m", "first"});
        git(repo(), {"commit", "-q", "--allow-empty", "-m", "second"});
        write("b.txt", long_text(1));
        write("c.txt", "changed\n");
    }

    void write(std::string const& file, std::string_view content)
    {
        write_file(repo() / file, content);
    }
    // As an editor saves: a new file beside the old one, renamed over it.
    void save_as_editor(std::string const& file, std::string_view content)
    {
        write(file + ".swp", content);
        fs::rename(repo() / (file + ".swp"), repo() / file);
    }

    AppWindow open_window(MonitorOptions options = {.quiet = 50ms})
    {
        auto loaded = load_snapshot(repo().string());
        EXPECT_OK(loaded);
        AppWindow window(
            std::make_unique<GitClientApp>(std::move(loaded.value()), repo().string()));
        window.app().start_live_refresh({}, options);
        EXPECT_TRUE(window.app().live_refresh());
        // Waits until the watches are set up.
        if (window.app().live_refresh())
            (void)window.app().live_refresh()->mode();
        return window;
    }

    // Renders frames, as the window would when woken, until `done` holds (at most 20 s).
    static bool render_until(AppWindow& window, std::function<bool()> const& done)
    {
        auto const deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            window.harness.render();
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Renders frames for `duration`, long enough for a burst to end and a load to run.
    static void render_for(AppWindow& window, std::chrono::milliseconds duration)
    {
        auto const end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            window.harness.render();
            std::this_thread::sleep_for(5ms);
        }
    }
    static uint64_t loads(AppWindow& window)
    {
        return window.app().live_refresh()->loads_started();
    }

    static FileEntry const* find(std::vector<FileEntry> const& list, std::string_view path)
    {
        for (auto const& entry : list) {
            if (entry.raw_path == path)
                return &entry;
        }
        return nullptr;
    }
};

TEST_F(LiveRefreshTest, EditorSaveAndTerminalCommitAppearByThemselves)
{
    AppWindow window = open_window();
    ASSERT_FALSE(find(window.state().snapshot.unstaged, "a.txt"));

    save_as_editor("a.txt", "saved by an editor\n");
    ASSERT_TRUE(
        render_until(window, [&] { return find(window.state().snapshot.unstaged, "a.txt"); }));
    FileDiff const* diff = window.state().diffs.find("a.txt", DiffSide::Unstaged);
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->additions(), 1u);

    git(repo(), {"commit", "-q", "-am", "from the terminal"});
    ASSERT_TRUE(render_until(window, [&] {
        auto const& commits = window.state().snapshot.commits;
        return !commits.empty() && commits.front().summary == "from the terminal";
    }));
    EXPECT_TRUE(window.state().snapshot.unstaged.empty());
    EXPECT_EQ(window.state().graph.rows.size(), 3u);
}

TEST_F(LiveRefreshTest, CheckoutOfThousandsOfFilesReloadsOnce)
{
    // A branch that adds 5,000 files, made without touching the working tree.
    std::string const message = "five thousand files";
    std::string stream =
        "commit refs/heads/big\ncommitter Test <test@example.com> 1500000000 +0000\n";
    stream +=
        "data " + std::to_string(message.size()) + "\n" + message + "\nfrom refs/heads/main^0\n";
    for (int i = 0; i < 5000; ++i) {
        std::string const content = std::to_string(i) + "\n";
        stream +=
            "M 100644 inline d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt\n";
        stream += "data " + std::to_string(content.size()) + "\n" + content + "\n";
    }
    auto imported = testing::run_command({"git", "fast-import", "--quiet"}, repo(), {}, stream);
    ASSERT_EQ(imported.status, 0) << imported.err;

    // A quiet time long enough that a busy machine cannot split the checkout in two.
    AppWindow window = open_window({.quiet = 500ms, .longest_wait = 60'000ms});
    git(repo(), {"checkout", "-q", "big"});
    ASSERT_TRUE(render_until(window, [&] { return window.state().snapshot.head == "big"; }));
    EXPECT_EQ(window.state().snapshot.commits.front().summary, message);
    EXPECT_TRUE(fs::exists(repo() / "d49/f4999.txt"));
    render_for(window, 700ms);
    EXPECT_EQ(loads(window), 1u);
    EXPECT_FALSE(window.app().live_refresh()->is_pending());
}

TEST_F(LiveRefreshTest, SelectionAndScrollSurviveAnAutomaticReload)
{
    AppWindow window = open_window();
    auto& state = window.state();
    auto const& unstaged = state.snapshot.unstaged;
    ASSERT_EQ(unstaged.size(), 2u);
    window.app().run_command(
        Command::on_change(CommandId::SelectChange, {ChangeArea::Unstaged, 0}));
    ASSERT_EQ(entry_path(*selected_change(state)), "b.txt");
    state.diff_scroll = 120;
    state.pending_discard = PendingDiscard::hunk_number(0);
    std::string const commit = state.snapshot.commits[1].id;
    state.selected_commit = 1;
    state.detail_scroll = 40;

    // A file that sorts before the selected one, and a commit on top.
    write("a.txt", "changed too\n");
    git(repo(), {"commit", "-q", "--allow-empty", "-m", "third"});
    ASSERT_TRUE(render_until(window, [&] { return state.snapshot.commits.size() == 3; }));
    ASSERT_TRUE(render_until(window, [&] { return unstaged.size() == 3; }));
    ASSERT_TRUE(selected_change(state));
    EXPECT_EQ(entry_path(*selected_change(state)), "b.txt");
    EXPECT_EQ(state.selection->index, 1u);
    EXPECT_EQ(state.diff_scroll, 120);
    EXPECT_TRUE(state.pending_discard.is_hunk(0)) << "the file's diff did not change";
    EXPECT_EQ(state.snapshot.commits[state.selected_commit].id, commit);
    EXPECT_EQ(state.detail_scroll, 40);

    // The diff gets shorter than the offset: the offset follows; the armed hunk means
    // something else now.
    write("b.txt", long_text(0) + "one more line\n");
    ASSERT_TRUE(render_until(window, [&] {
        FileDiff const* diff = selected_diff(state);
        return diff && diff->additions() == 1;
    }));
    EXPECT_EQ(entry_path(*selected_change(state)), "b.txt");
    EXPECT_LT(state.diff_scroll, 120);
    EXPECT_EQ(state.diff_scroll, diff_scroll_limit(state));
    EXPECT_EQ(state.pending_discard, PendingDiscard::nothing());

    // The selected file is gone: the first change is selected.
    git(repo(), {"checkout", "--", "b.txt"});
    ASSERT_TRUE(render_until(window, [&] { return !find(unstaged, "b.txt"); }));
    EXPECT_EQ(state.selection, (std::optional<ChangeSelection>{{ChangeArea::Unstaged, 0}}));
    EXPECT_EQ(state.diff_scroll, 0);
}

TEST_F(LiveRefreshTest, WithTooFewWatchesItPollsInstead)
{
    AppWindow window = open_window({.quiet = 20ms, .poll_interval = 50ms, .watch_budget = 1});
    EXPECT_EQ(window.app().live_refresh()->mode(), MonitorMode::Polling);
    save_as_editor("a.txt", "found by looking\n");
    EXPECT_TRUE(
        render_until(window, [&] { return find(window.state().snapshot.unstaged, "a.txt"); }));
    git(repo(), {"commit", "-q", "-am", "polled"});
    EXPECT_TRUE(render_until(window, [&] { return window.state().snapshot.commits.size() == 3; }));
}

TEST_F(LiveRefreshTest, GainingTheFocusChecksAtOnce)
{
    // Polling so rarely that only the focus can find the change in time.
    AppWindow window = open_window({.quiet = 20ms, .poll_interval = 600'000ms, .watch_budget = 1});
    git(repo(), {"commit", "-q", "-am", "while the window was in the background"});
    render_for(window, 200ms);
    EXPECT_EQ(window.state().snapshot.commits.size(), 2u);

    zarn_ui::event::Event focus;
    focus.kind = zarn_ui::event::Event::Kind::FocusGained;
    window.harness.send_event(focus);
    EXPECT_TRUE(render_until(window, [&] { return window.state().snapshot.commits.size() == 3; }));
}

TEST_F(LiveRefreshTest, OwnOperationsReloadOnlyOnce)
{
    for (size_t budget : {WorktreeWatcher::unlimited, size_t{1}}) {
        SCOPED_TRACE(budget == 1 ? "polling" : "watching");
        AppWindow window =
            open_window({.quiet = 50ms, .poll_interval = 50ms, .watch_budget = budget});
        auto& app = window.app();
        std::string const round = budget == 1 ? "polling" : "watching";
        write("a.txt", round + "\n");
        write(round + ".txt", "new\n");
        render_for(window, 300ms);
        uint64_t const before = loads(window);
        app.run_command(Command::run(StageAll{}));
        EXPECT_GE(window.state().snapshot.staged.size(), 2u);
        app.state().commit_input.set_text("from the window");
        app.run_command(Command::simple(CommandId::Commit));
        EXPECT_EQ(window.state().snapshot.commits.front().summary, "from the window");
        app.state().branch_input.set_text("topic-" + round);
        app.run_command(Command::simple(CommandId::CreateBranch));
        app.run_command(Command::run(CheckoutBranch{"main"}));
        EXPECT_EQ(window.state().status_message, std::nullopt);
        render_for(window, 400ms);
        EXPECT_EQ(loads(window), before);
    }
}

TEST_F(LiveRefreshTest, AutomaticReloadsAroundTheWindowsOwnWritesMatchAFullLoad)
{
    // An automatic reload re-checks only what the watches saw change and takes the rest over;
    // the window's own writes in between must not leave anything stale.
    AppWindow window = open_window();
    auto const& unstaged = window.state().snapshot.unstaged;
    for (size_t i = 0; i < unstaged.size(); ++i) {
        if (unstaged[i].raw_path == "c.txt")
            window.app().run_command(
                Command::on_change(CommandId::SelectChange, {ChangeArea::Unstaged, i}));
    }
    window.harness.render();
    ASSERT_TRUE(window.press("git.discard-file"));
    ASSERT_TRUE(window.press("git.discard-file"));
    ASSERT_FALSE(find(window.state().snapshot.unstaged, "c.txt"));

    save_as_editor("a.txt", "saved by an editor\n");
    ASSERT_TRUE(
        render_until(window, [&] { return find(window.state().snapshot.unstaged, "a.txt"); }));

    // The undo writes c.txt back; then an editor saves a.txt again.
    window.character(U'z', {.ctrl = true});
    ASSERT_TRUE(find(window.state().snapshot.unstaged, "c.txt"));
    save_as_editor("a.txt", "saved again\nby an editor\n");
    ASSERT_TRUE(render_until(window, [&] {
        FileDiff const* diff = window.state().diffs.find("a.txt", DiffSide::Unstaged);
        return diff && diff->additions() == 2u;
    }));

    auto full = load_snapshot(repo().string());
    ASSERT_OK(full);
    EXPECT_EQ(window.state().snapshot.staged, full.value().snapshot.staged);
    EXPECT_EQ(window.state().snapshot.unstaged, full.value().snapshot.unstaged);
    EXPECT_EQ(window.state().snapshot.untracked, full.value().snapshot.untracked);
    EXPECT_EQ(window.state().diffs, full.value().diffs);
}

TEST_F(LiveRefreshTest, NothingReloadsWhileARemoteJobWrites)
{
    AppWindow window = open_window();
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    window.app().set_remote_operation([opened](RemoteKind, std::string const&,
                                               std::optional<std::string> const&) -> Result<void> {
        if (opened.wait_for(30s) != std::future_status::ready)
            return Error("the gate never opened");
        return {};
    });
    window.app().run_command(Command::start_remote(RemoteKind::Fetch));
    ASSERT_TRUE(window.state().remote_job.is_running());

    write("a.txt", "written while fetching\n");
    render_for(window, 300ms);
    EXPECT_EQ(loads(window), 0u);
    EXPECT_FALSE(find(window.state().snapshot.unstaged, "a.txt"));

    // The job's end reloads as always, and that load covers the change.
    gate->set_value();
    ASSERT_TRUE(render_until(window, [&] { return !window.state().remote_job.is_running(); }));
    EXPECT_TRUE(find(window.state().snapshot.unstaged, "a.txt"));
    render_for(window, 300ms);
    EXPECT_EQ(loads(window), 0u);
}

} // namespace
} // namespace git_client
