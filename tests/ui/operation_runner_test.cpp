// The one runner of the window's operations: every operation reloads only what it touched, and
// what the window then shows is what a full load shows; the rules it checks once (the
// demonstration repository's refusals, the busy rule) say why in the status line.

#include "actions/real_repository.h"
#include "tests/git/full_load.h"
#include "tests/support/shown_hunk.h"
#include "tests/ui/app_window.h"

#include <gtest/gtest.h>

using namespace git_client;
using namespace git_client::testing;

namespace {

// Fifteen numbered lines with the second and the fourteenth as given: two hunks when changed.
std::string lines(std::string const& second, std::string const& fourteenth)
{
    std::string text;
    for (int i = 1; i <= 15; ++i)
        text += (i == 2 ? second : i == 14 ? fourteenth : "line " + std::to_string(i)) + "\n";
    return text;
}

class OperationRunnerTest : public RepositoryWindowTest {
  protected:
    void SetUp() override
    {
        init_repository(repo());
        write_file(repo() / "a.txt", lines("two", "fourteen"));
        write_file(repo() / "b.txt", "b\n");
        write_file(repo() / "dir" / "c.txt", "c\n");
        git(repo(), {"add", "-A"});
        git(repo(), {"commit", "-q", "-m", "first"});
    }

    // The window opened as the program opens it: through the loader its reloads use.
    AppWindow open_through_loader()
    {
        auto opened = RealRepository::open(repo().string(), repo().string());
        if (opened.is_error())
            throw std::runtime_error(opened.error().chain());
        return AppWindow(std::make_unique<GitClientApp>(std::move(opened.value().loaded),
                                                        std::move(opened.value().repository),
                                                        WindowOptions{}));
    }

    void expect_shows_disk(AppWindow& window, std::string const& step)
    {
        SCOPED_TRACE(step);
        EXPECT_EQ(window.state().status_message, std::nullopt);
        LoadedSnapshot shown;
        shown.snapshot = window.state().snapshot;
        shown.diffs = window.state().diffs;
        expect_full_load(shown, repo().string());
    }
};

TEST_F(OperationRunnerTest, EachOperationShowsWhatAFullLoadShows)
{
    AppWindow window = open_through_loader();
    auto& app = window.app();

    write_file(repo() / "a.txt", lines("TWO", "FOURTEEN"));
    write_file(repo() / "dir" / "c.txt", "changed\n");
    write_file(repo() / "new.txt", "new\n");
    app.reload_snapshot();
    expect_shows_disk(window, "reload");

    struct Step {
        char const* name;
        std::function<GitClientOperation()> operation;
    };
    std::vector<Step> const steps = {
        {"stage a file", [] { return StageFile{"dir/c.txt"}; }},
        {"stage an untracked file", [] { return StageFile{"new.txt"}; }},
        {"stage one hunk",
         [&] {
             return StageHunk{"a.txt", format_shown_hunk(hunk_as_shown(repo().string(), "a.txt", 0,
                                                                       DiffSide::Unstaged))};
         }},
        {"unstage a file", [] { return UnstageFile{"dir/c.txt"}; }},
        {"discard a file", [] { return DiscardFile{"dir/c.txt"}; }},
        {"undo the discard", [] { return UndoDiscard{}; }},
        {"commit", [] { return Commit{"second"}; }},
        {"stage all", [] { return StageAll{}; }},
        {"unstage all", [] { return UnstageAll{}; }},
        {"create a branch", [] { return CreateBranch{"topic"}; }},
        {"stash", [] { return SaveStash{"wip"}; }},
        {"apply the stash", [] { return ApplyStash{0}; }},
    };
    for (auto const& step : steps) {
        app.run_operation(step.operation());
        window.harness.render();
        expect_shows_disk(window, step.name);
    }
    EXPECT_EQ(git(repo(), {"log", "-1", "--format=%s"}), "second\n");
    EXPECT_EQ(git(repo(), {"branch", "--show-current"}), "topic\n");
}

// The window keeps its repository open between operations; what another program wrote to the
// index in between is read before the next operation writes it, never overwritten.
TEST_F(OperationRunnerTest, AnIndexWrittenOutsideBetweenOperationsIsKept)
{
    AppWindow window = open_through_loader();
    write_file(repo() / "b.txt", "b changed\n");
    write_file(repo() / "dir" / "c.txt", "c changed\n");
    write_file(repo() / "new.txt", "new\n");
    window.app().reload_snapshot();

    window.app().run_operation(StageFile{"b.txt"});
    git(repo(), {"add", "new.txt"});
    window.app().run_operation(StageFile{"dir/c.txt"});
    EXPECT_EQ(window.state().status_message, std::nullopt);
    EXPECT_EQ(git(repo(), {"diff", "--cached", "--name-only"}), "b.txt\ndir/c.txt\nnew.txt\n");
}

// What the demonstration repository cannot do it says, instead of doing nothing in silence.
TEST(OperationRunner, TheDemonstrationRepositorySaysWhatNeedsARealOne)
{
    install_messages();
    AppWindow window(
        std::make_unique<GitClientApp>(build_sample_repository(), std::nullopt, WindowOptions{}));
    struct Case {
        GitClientOperation operation;
        char const* message;
    };
    Case const cases[] = {
        {CheckoutBranch{"main"}, "checking out a branch requires a real repository"},
        {DeleteBranch{"old"}, "deleting a branch requires a real repository"},
        {ApplyStash{0}, "applying a stash requires a real repository"},
        {SaveStash{"wip"}, "stashing requires a real repository"},
        {UndoDiscard{}, "undo is unavailable in the demonstration repository"},
    };
    for (auto const& c : cases) {
        window.app().run_operation(c.operation);
        EXPECT_EQ(window.state().status_message, c.message) << operation_name(c.operation);
    }
    // What it can do, it does in memory.
    size_t const staged = window.state().snapshot.staged.size();
    window.app().run_operation(StageAll{});
    EXPECT_EQ(window.state().status_message, std::nullopt);
    EXPECT_GT(window.state().snapshot.staged.size(), staged);
    EXPECT_TRUE(window.state().snapshot.unstaged.empty());
}

} // namespace
