// labels: git
// The window's commands against real repositories: local operations, the busy guard, remote
// jobs with and without lifecycle reports, typed operations and the no-repository page.

#include "ui/git_client_app.h"

#include "actions/payload.h"
#include "actions/settings_dispatch.h"
#include "runtime/actions_automation.h"
#include "runtime/persist.h"
#include "settings/settings.h"

#include "tests/support/test_support.h"
#include "tests/ui/app_window.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::AppWindow;
using testing::git;
using testing::TempDir;
using testing::write_file;
using zarn_actions::LifecycleHandle;

// A remote operation that waits until the test lets it finish with the given result.
struct RemoteGate {
    // Shared so the gate and every copy of the operation refer to one promise, which stays alive
    // after the RemoteGate goes.
    std::shared_ptr<std::promise<std::optional<std::string>>> promise =
        std::make_shared<std::promise<std::optional<std::string>>>();

    RemoteOperation operation() const
    {
        // A promise's get_future may be called only once, so operation() may be called once per
        // gate. share() makes a future the lambda can copy.
        auto future = promise->get_future().share();
        return [future](RemoteKind, std::string const&,
                        std::optional<std::string> const&) -> Result<void> {
            // Waits at most 30 seconds, so a test that never opens the gate fails with "gate never
            // opened" instead of hanging.
            if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
                return Error("gate never opened");
            // A string given to open becomes the operation's error. nullopt means success.
            if (auto failure = future.get())
                return Error(*failure);
            return {};
        };
    }
    void open(std::optional<std::string> failure = std::nullopt)
    {
        // set_value may be called only once per promise, so a gate can be opened once.
        promise->set_value(std::move(failure));
    }
};

class AppDispatchTest : public testing::RepositoryWindowTest {
  protected:
    void SetUp() override
    {
        // Leaves one commit holding a.txt, then a.txt modified and sub/new.txt untracked. That
        // gives one unstaged and one untracked entry, and two staged entries after StageAll.
        testing::init_repository(repo());
        write_file(repo() / "a.txt", "one\n");
        git(repo(), {"add", "-A"});
        git(repo(), {"commit", "-q", "-m", "first"});
        write_file(repo() / "a.txt", "two\n");
        write_file(repo() / "sub/new.txt", "new\n");
    }
};

TEST_F(AppDispatchTest, LocalOperationsReloadOnSuccessAndShowTheErrorOnFailure)
{
    AppWindow window = open_window();
    EXPECT_EQ(window.state().snapshot.unstaged.size(), 1u);
    // StageAll stages both the change to a.txt and the untracked file, which makes two staged
    // entries.
    window.app().run_command(Command::run(StageAll{}));
    EXPECT_EQ(window.state().status_message, std::nullopt);
    EXPECT_EQ(window.state().snapshot.staged.size(), 2u);
    EXPECT_EQ(git(repo(), {"diff", "--cached", "--name-only"}), "a.txt\nsub/new.txt\n");

    // Checking out a missing branch fails. Its message becomes the status, and the staged files
    // stay as they were.
    window.app().run_command(Command::run(CheckoutBranch{"no-such-branch"}));
    // Rendered so the git.status node carries the new message as its label.
    window.harness.render();
    ASSERT_TRUE(window.state().status_message);
    EXPECT_EQ(window.node("git.status")->node->label, *window.state().status_message);
    EXPECT_EQ(window.state().snapshot.staged.size(), 2u);
}

TEST_F(AppDispatchTest, CommitFromTheInputLandsOnHistory)
{
    AppWindow window = open_window();
    window.app().run_command(Command::run(StageAll{}));
    window.state().commit_input.set_text("Second commit");
    window.app().set_focus(Focus::CommitMessage);
    // Enter in the focused commit input commits the staged files with the input's text.
    window.key(zarn_ui::event::Key::Enter);
    EXPECT_EQ(git(repo(), {"log", "-1", "--format=%s"}), "Second commit\n");
    // A commit moves to History, clears the input and focus, and reloads, so two commits are
    // listed.
    EXPECT_EQ(window.state().screen, Screen::History);
    EXPECT_EQ(window.state().commit_input.text(), "");
    EXPECT_EQ(window.state().focus, Focus::NoFocus);
    EXPECT_EQ(window.state().snapshot.commits.size(), 2u);
}

TEST_F(AppDispatchTest, WhileARemoteJobRunsTheStatusShowsItAndChangesAreRefused)
{
    AppWindow window = open_window();
    RemoteGate gate;
    // The gate keeps the job running until gate.open is called below.
    window.app().set_remote_operation(gate.operation());
    // Set before the start to show that starting a remote job clears an old message.
    window.state().status_message = "old error";
    window.app().run_command(Command::start_remote(RemoteKind::Fetch));
    window.harness.render();
    ASSERT_TRUE(window.state().remote_job.is_running());
    EXPECT_EQ(window.state().status_message, std::nullopt);
    // While the job runs the window asks for frames, so it keeps redrawing until the job ends.
    EXPECT_TRUE(window.app().frame_request());
    window.state().status_message = "a message";
    window.harness.render();
    // A message set during the job does not replace the running text in the status line.
    EXPECT_EQ(window.state().status_text, "Working with remote…") << "the running text wins";
    EXPECT_EQ(window.harness.accessibility().description, "Working with remote…");

    // Local and remote commands alike are refused while a job runs, and the index is left
    // untouched.
    window.app().run_command(Command::run(StageAll{}));
    EXPECT_EQ(window.state().status_message, "Wait for the current remote operation to finish.");
    EXPECT_TRUE(window.state().snapshot.staged.empty());
    window.app().run_command(Command::start_remote(RemoteKind::Push));
    EXPECT_EQ(window.state().status_message, "Wait for the current remote operation to finish.");

    // Opening with a failure ends the job. Its message becomes the status, and frame requests
    // stop.
    gate.open("fetch failed: connection refused");
    window.wait_for_remote_job();
    EXPECT_FALSE(window.state().remote_job.is_running());
    EXPECT_EQ(window.state().status_message, "fetch failed: connection refused");
    EXPECT_FALSE(window.app().frame_request());
}

// A reload after an operation that finds the repository unreadable keeps what the window
// showed and says why, after the operation's own failure when there is one.
TEST_F(AppDispatchTest, AReloadThatFailsKeepsTheShownStateAndSaysWhy)
{
    struct Case {
        std::optional<std::string> failure;
        std::string shown_first;
    };
    Case const cases[] = {
        {std::nullopt, "could not reload the repository: "},
        {"fetch failed: connection refused",
         "fetch failed: connection refused; could not reload the repository: "},
    };
    // Moving HEAD aside leaves .git without HEAD, so the repository cannot be opened until it is
    // moved back.
    fs::path const head = repo() / ".git" / "HEAD";
    fs::path const away = repo() / ".git" / "HEAD.away";
    for (Case const& c : cases) {
        AppWindow window = open_window();
        // The operation leaves the repository without its HEAD, so it cannot be opened.
        window.app().set_remote_operation(
            [&](RemoteKind, std::string const&, std::optional<std::string> const&) -> Result<void> {
                fs::rename(head, away);
                if (c.failure)
                    return Error(*c.failure);
                return {};
            });
        window.app().run_command(Command::start_remote(RemoteKind::Fetch));
        window.wait_for_remote_job();
        ASSERT_TRUE(window.state().status_message);
        std::string const shown = *window.state().status_message;
        // rfind with position 0 returns 0 only when shown starts with the case's prefix.
        EXPECT_EQ(shown.rfind(c.shown_first, 0), 0u) << shown;
        EXPECT_NE(shown.find("could not find repository"), std::string::npos)
            << "libgit2's reason: " << shown;
        EXPECT_EQ(window.state().status_text, shown);
        // The counts are the ones loaded before the operation, not an empty snapshot.
        EXPECT_EQ(window.state().snapshot.unstaged.size(), 1u) << "the shown state stays";
        EXPECT_EQ(window.state().snapshot.untracked.size(), 1u);
        EXPECT_EQ(window.state().snapshot.commits.size(), 1u);

        // Readable again, the next operation reloads and clears the line.
        fs::rename(away, head);
        window.app().run_command(Command::run(StageAll{}));
        EXPECT_EQ(window.state().status_message, std::nullopt);
        EXPECT_EQ(window.state().snapshot.staged.size(), 2u);
        // Unstages again, so the next case starts from the unstaged and untracked files SetUp
        // made.
        git(repo(), {"reset", "-q"});
    }
}

TEST_F(AppDispatchTest, LifecycleRemoteOperationsReportProgressOnceThenTheOutcome)
{
    AppWindow window = open_window();
    auto& app = window.app();
    // An arbitrary handle, used to tell this operation's reports apart from others.
    LifecycleHandle const handle{1, 2, 3};
    std::string const fetch = encode_operation(Fetch{"origin"}).value().json;

    // A remote operation run without a lifecycle handle is refused outright.
    auto refused = app.execute_operation(zarn_actions::OperationType::Repository,
                                         "git_client.operation", fetch);
    EXPECT_EQ(refused, (zarn_actions::OperationResult{zarn_actions::Failed{
                           "remote operations require lifecycle-aware action dispatch"}}));

    RemoteGate gate;
    app.set_remote_operation(gate.operation());
    // Started with a handle, the operation answers Pending and runs until the gate opens.
    EXPECT_EQ(app.start_remote_operation(zarn_actions::OperationType::Repository,
                                         "git_client.operation", fetch, handle),
              (zarn_actions::RemoteStart{zarn_actions::Pending{}}));
    // A handle that started nothing gets no report.
    EXPECT_EQ(app.poll_remote_lifecycle(LifecycleHandle{9}), std::nullopt);
    auto progress = app.poll_remote_lifecycle(handle);
    ASSERT_TRUE(progress);
    EXPECT_EQ(*progress, (zarn_actions::LifecycleReport{zarn_actions::LifecycleProgress{
                             "git.remote", "Working with remote…"}}));
    // Progress is reported once. The next poll returns nothing while the job is still running.
    EXPECT_EQ(app.poll_remote_lifecycle(handle), std::nullopt);

    gate.open("push rejected");
    std::optional<zarn_actions::LifecycleReport> done;
    // Polls up to 500 times at 10 ms, about 5 seconds, rendering each time so the window can pick
    // up the finished job.
    for (int i = 0; i < 500 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        window.harness.render();
        done = app.poll_remote_lifecycle(handle);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, (zarn_actions::LifecycleReport{
                         zarn_actions::LifecycleFailed{"git.remote_failed", "push rejected"}}));
    EXPECT_FALSE(window.state().remote_job.is_running());
}

TEST_F(AppDispatchTest, EveryActionOfTheResourceTreeIsHandled)
{
    // A branch, a tag, a remote and a stash give the resource tree an action of each kind to
    // dispatch.
    git(repo(), {"branch", "feature"});
    git(repo(), {"tag", "v1"});
    git(repo(), {"remote", "add", "origin", (m_dir.path() / "nowhere.git").string()});
    write_file(repo() / "stashed.txt", "x\n");
    git(repo(), {"add", "stashed.txt"});
    git(repo(), {"stash", "push", "-q", "-m", "saved"});
    AppWindow window = open_window();
    auto& app = window.app();
    // The remote operation succeeds at once, so remote actions finish without any network.
    app.set_remote_operation([](RemoteKind, std::string const&,
                                std::optional<std::string> const&) -> Result<void> { return {}; });

    auto tree = app.resources();
    ASSERT_TRUE(tree);
    std::vector<zarn_actions::ActionSpec> actions;
    // Declared as std::function so the lambda can call itself for each child resource.
    std::function<void(zarn_actions::Resource const&)> collect =
        [&](zarn_actions::Resource const& resource) {
            actions.insert(actions.end(), resource.actions.begin(), resource.actions.end());
            for (auto const& child : resource.children)
                collect(child);
        };
    collect(*tree);
    // Guards against an empty or shallow tree passing the loop vacuously.
    ASSERT_GT(actions.size(), 15u);

    zarn_actions::ActionRegistry registry;
    register_settings_decoder(registry);
    uint8_t serial = 0;
    for (auto const& spec : actions) {
        // Settings actions are decoded and applied to the settings document instead of being
        // invoked as operations.
        if (spec.payload.kind == "git_client.action") {
            EXPECT_OK(registry.decode(spec.payload));
            EXPECT_OK(
                apply_encoded_settings_action(window.harness.state().document(), spec.payload));
            continue;
        }
        ASSERT_TRUE(spec.operation_type) << spec.id;
        // Each operation gets its own handle, so a report from one cannot be taken for another's.
        LifecycleHandle handle{++serial};
        auto outcome =
            zarn_actions::invoke_operation(app, *spec.operation_type, spec.payload, handle);
        if (auto const* error = std::get_if<zarn_actions::ActionError>(&outcome)) {
            // Any error is accepted except "zarn.unhandled_action", which would mean no handler
            // took the action.
            EXPECT_NE(error->code, "zarn.unhandled_action") << spec.id << ": " << error->message;
        }
        if (std::holds_alternative<zarn_actions::InvokePending>(outcome)) {
            // Waits up to about 5 seconds for a remote job to end before the next action, which
            // would otherwise be refused as busy.
            for (int i = 0; i < 500 && app.state().remote_job.is_running(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                (void)app.poll_remote_lifecycle(handle);
            }
        }
        window.harness.render();
    }
    // The four settings actions each flipped their setting, and the window follows the store.
    auto const& settings = window.state().settings.settings;
    EXPECT_EQ(settings.diff_layout, DiffLayout::Split);
    EXPECT_FALSE(settings.syntax_highlight);
    EXPECT_TRUE(settings.show_whitespace);
    EXPECT_TRUE(settings.wrap_lines);
}

TEST_F(AppDispatchTest, TypedOperationsEndInTheWindowsHandlers)
{
    AppWindow window = open_window();
    auto& app = window.app();
    auto run = [&](GitClientOperation operation, uint8_t kind_byte) {
        // The byte is cast straight to OperationType, and each call below passes its own value.
        auto result =
            app.execute_operation(static_cast<zarn_actions::OperationType>(kind_byte),
                                  "git_client.operation", encode_operation(operation).value().json);
        window.harness.render();
        return result;
    };
    EXPECT_EQ(run(ShowBranches{}, 2), (zarn_actions::OperationResult{zarn_actions::Done{}}));
    EXPECT_EQ(window.state().screen, Screen::Branches);
    EXPECT_EQ(run(OpenChange{"untracked", "sub/new.txt"}, 2),
              (zarn_actions::OperationResult{zarn_actions::Done{}}));
    EXPECT_EQ(window.state().screen, Screen::Changes);
    EXPECT_EQ(window.state().selection, (ChangeSelection{ChangeArea::Untracked, 0}));
    EXPECT_EQ(run(StageFile{"sub/new.txt"}, 1),
              (zarn_actions::OperationResult{zarn_actions::Done{}}));
    EXPECT_EQ(git(repo(), {"diff", "--cached", "--name-only"}), "sub/new.txt\n");
    // A message of only spaces is refused with its own text.
    EXPECT_EQ(run(Commit{"   "}, 1), (zarn_actions::OperationResult{
                                         zarn_actions::Failed{"commit message cannot be empty"}}));
    EXPECT_EQ(run(CreateBranch{"topic"}, 1), (zarn_actions::OperationResult{zarn_actions::Done{}}));
    EXPECT_EQ(git(repo(), {"branch", "--show-current"}), "topic\n");
    auto failed = run(CheckoutBranch{"missing"}, 1);
    ASSERT_TRUE(std::holds_alternative<zarn_actions::Failed>(failed));
    // The failure returned to the caller carries the same text the window shows as its status.
    EXPECT_EQ(std::get<zarn_actions::Failed>(failed).message, window.state().status_message);
    EXPECT_EQ(run(Commit{"Add new"}, 1), (zarn_actions::OperationResult{zarn_actions::Done{}}));
    EXPECT_EQ(git(repo(), {"log", "-1", "--format=%s"}), "Add new\n");
}

TEST_F(AppDispatchTest, TheNoRepositoryPageOpensTheWorkingTreeRoot)
{
    // Opened without a repository, the window shows the open-repository page and offers no
    // resource tree.
    AppWindow window(GitClientApp::without_repository());
    EXPECT_EQ(window.harness.accessibility().description, "Open a repository");
    EXPECT_FALSE(window.app().resources());
    ASSERT_NE(window.node("git.open-path"), nullptr);
    EXPECT_EQ(window.node("git.open-path")->node->label, "Repository path");
    ASSERT_NE(window.node("git.open-repository"), nullptr);
    EXPECT_EQ(window.node("git.screen.changes"), nullptr);

    // The key leaves the screen at Changes, its starting value.
    window.character(U'2');
    EXPECT_EQ(window.state().screen, Screen::Changes) << "keys do nothing on this page";

    std::string const missing = (m_dir.path() / "missing").string();
    // The spaces around the path are dropped: the message below names the path without them.
    window.state().path_input.set_text("  " + missing + " ");
    EXPECT_TRUE(window.press("git.open-repository"));
    EXPECT_EQ(window.state().status_message, "No git repository at " + missing);
    EXPECT_TRUE(window.state().no_repository);

    // Typed into the focused input, submitted with Enter, from a subfolder.
    EXPECT_TRUE(
        window.harness.perform_node_action("git.open-path", zarn_ui::a11y::ActionRequest::focus()));
    EXPECT_EQ(window.state().focus, Focus::RepositoryPath);
    // Sets the focused input's value to a subfolder of the repository, and Enter opens it.
    EXPECT_TRUE(window.harness.perform_node_action(
        "git.open-path", zarn_ui::a11y::ActionRequest::set_value((repo() / "sub").string())));
    window.key(zarn_ui::event::Key::Enter);
    EXPECT_FALSE(window.state().no_repository);
    // Opening from sub stores the working-tree root, not the folder that was typed.
    EXPECT_EQ(window.state().repo_path, repo().string());
    EXPECT_EQ(window.state().status_message, std::nullopt);
    EXPECT_EQ(window.state().focus, Focus::NoFocus);
    EXPECT_EQ(window.state().screen, Screen::Changes);
    EXPECT_EQ(window.app().window_title(), "repo — Git Client");
    EXPECT_NE(window.node("git.screen.changes"), nullptr);
}

TEST_F(AppDispatchTest, ClickingOpenOnTheNoRepositoryPageOpensThePath)
{
    // Sized 680 by 860, so the open button is laid out with an area that can be clicked.
    AppWindow window(GitClientApp::without_repository(), 680, 860);
    window.state().path_input.set_text(repo().string());
    // Rendered so the open button's node and rectangle exist before it is looked up.
    window.harness.render();
    Hit const* open = window.node("git.open-repository");
    ASSERT_NE(open, nullptr);
    // Clicking the centre of the button's rectangle opens the typed path, as pressing it does.
    window.click(open->rect.centre());
    EXPECT_FALSE(window.state().no_repository);
}

} // namespace
} // namespace git_client
