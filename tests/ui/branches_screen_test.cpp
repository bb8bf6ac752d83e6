// labels: network http
#include "ui/branches_screen.h"

#include "runtime/i18n.h"
#include "ui/hit_list.h"

#include "tests/remote/remote_repos.h"
#include "tests/support/http_server.h"
#include "tests/support/repository_fixtures.h"
#include "tests/support/test_support.h"
#include "tests/ui/app_window.h"

#include <algorithm>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::AppWindow;
using testing::commit_file;
using testing::git;
using testing::GitHttpServer;
using testing::read_file;
using testing::rev_parse;
using testing::TempDir;
using testing::write_file;

// Each test builds its own repository in a fresh temporary directory at repo(). Windows are opened
// with AppWindow::open, so a load failure throws and fails the test.
class BranchesScreenTest : public ::testing::Test {
  protected:
    // Git's configuration is isolated once for the suite, before any test runs the git CLI.
    static void SetUpTestSuite() { testing::isolate_git_configuration(); }

    // main (current) and topic, one commit each.
    void make_two_branches()
    {
        testing::init_repository(repo());
        commit_file(repo(), "a.txt", "one\n", "first");
        // topic is created at main's commit without being checked out, so HEAD stays on main.
        git(repo(), {"branch", "topic"});
    }

    AppWindow open_on_branches()
    {
        auto window = AppWindow::open(repo());
        // The keystroke 3 brings up the screen whose git.branch, git.stash and git.remote nodes
        // these tests look for.
        window.character(U'3');
        return window;
    }

    // The output of rev-parse --abbrev-ref HEAD ends in a newline, which is why the tests compare
    // against "main\n".
    std::string head_branch() { return git(repo(), {"rev-parse", "--abbrev-ref", "HEAD"}); }

    TempDir m_dir;
    fs::path repo() const { return m_dir.path() / "repo"; }
};

TEST_F(BranchesScreenTest, TheCurrentBranchHasNeitherCheckOutNorDelete)
{
    make_two_branches();
    auto window = open_on_branches();
    EXPECT_FALSE(window.has_node("git.branch.checkout:main"));
    EXPECT_FALSE(window.has_node("git.branch.delete:main"));
    EXPECT_TRUE(window.has_node("git.branch.checkout:topic"));
    EXPECT_TRUE(window.has_node("git.branch.delete:topic"));
    // Clicking the current branch's row does nothing.
    auto const topic = *window.node_rect("git.branch.checkout:topic");
    // The point lies 18 above the top of topic's checkout rectangle and 40 to the right of its
    // left edge. HEAD still naming main afterwards shows that the click checked nothing out.
    window.click({topic.x0 + 40, topic.y0 - 26 + 8});
    EXPECT_EQ(head_branch(), "main\n");
}

TEST_F(BranchesScreenTest, ClickingARowChecksOutAndTheDeleteButtonDeletes)
{
    make_two_branches();
    git(repo(), {"branch", "old"});
    auto window = open_on_branches();

    auto const row = *window.node_rect("git.branch.checkout:topic");
    // A click 8 below the top of topic's row checks it out. The window reloads, so the snapshot's
    // head follows the repository and topic, now current, loses its checkout node.
    window.click({row.x0 + 60, row.y0 + 8});
    EXPECT_EQ(head_branch(), "topic\n");
    EXPECT_EQ(window.state().snapshot.head, "topic");
    EXPECT_FALSE(window.has_node("git.branch.checkout:topic"));

    // The extra branch old exists before the window opens, so its delete node is on screen.
    // Deleting it leaves git branch --list old empty and sets no status message.
    ASSERT_TRUE(window.press("git.branch.delete:old"));
    EXPECT_EQ(git(repo(), {"branch", "--list", "old"}), "");
    EXPECT_FALSE(window.has_node("git.branch.checkout:old"));
    EXPECT_EQ(window.state().status_message, std::nullopt);
}

TEST_F(BranchesScreenTest, TheFormCreatesAndChecksOutABranch)
{
    make_two_branches();
    auto window = open_on_branches();
    ASSERT_TRUE(window.has_node("git.new-branch-name"));
    ASSERT_TRUE(window.set_text("git.new-branch-name", "  feature/x  "));
    ASSERT_TRUE(window.press("git.create-branch"));
    EXPECT_EQ(head_branch(), "feature/x\n");
    EXPECT_EQ(rev_parse(repo(), "feature/x"), rev_parse(repo(), "main"));
    EXPECT_TRUE(window.has_node("git.branch.checkout:main"));
}

TEST_F(BranchesScreenTest, ApplyRestoresTheStashedChange)
{
    make_two_branches();
    write_file(repo() / "a.txt", "stashed edit\n");
    // The edit is stashed before the window opens, so the file is back to its committed text and
    // the loaded snapshot has stash entry 0.
    git(repo(), {"stash", "push", "-q", "-m", "keep this"});
    ASSERT_EQ(read_file(repo() / "a.txt"), "one\n");
    auto window = open_on_branches();
    ASSERT_TRUE(window.press("git.stash.apply:0"));
    EXPECT_EQ(read_file(repo() / "a.txt"), "stashed edit\n");
    // Only an unstaged modification shows: the applied change lands in the working tree, not in
    // the index.
    EXPECT_EQ(git(repo(), {"status", "--porcelain"}), " M a.txt\n");
}

TEST_F(BranchesScreenTest, WithoutStashesTheCardSaysSoAndHasNoApply)
{
    make_two_branches();
    auto window = open_on_branches();
    // Every node of the last frame is checked, so no apply node for any stash index may appear.
    for (auto const* hit : window.app().hits().nodes())
        EXPECT_FALSE(hit->node->id.starts_with("git.stash.apply:")) << hit->node->id;
}

TEST(BranchesScreenSample, PullAndPushOnlyChangeTheCountsAndThereIsNoForm)
{
    auto window = AppWindow::sample();
    window.character(U'3');
    EXPECT_FALSE(window.has_node("git.new-branch-name"));
    EXPECT_FALSE(window.has_node("git.create-branch"));
    // Returns the first local branch marked current. Dereferencing the find_if result relies on
    // the sample having one, and calling the lambda again after each press reads the updated
    // counts.
    auto current = [&]() -> BranchEntry const& {
        auto const& branches = window.state().snapshot.branches;
        return *std::find_if(branches.begin(), branches.end(),
                             [](BranchEntry const& b) { return b.is_current && !b.is_remote; });
    };
    BranchEntry const before = current();
    // The sample must start with something to pull or push, or the later checks would pass
    // trivially.
    ASSERT_GT(before.ahead + before.behind, 0u);
    ASSERT_TRUE(window.press("git.remote.pull"));
    EXPECT_EQ(current().behind, 0u);
    EXPECT_EQ(current().ahead, before.ahead);
    ASSERT_TRUE(window.press("git.remote.push"));
    EXPECT_EQ(current().ahead, 0u);
    ASSERT_TRUE(window.press("git.remote.fetch"));
    EXPECT_EQ(current().name, before.name);
}

TEST(BranchesScreenLayout, TheFourCardsShareTheGridEqually)
{
    // The area runs from (0,100) to (1000,700). Worked: each card is (1000 − 32 − 16) / 2 = 476
    // wide, so 16 + 476 + 16 + 476 + 16 = 1000. Each card is (700 − 172 − 32) / 2 = 248 high, so
    // 172 + 248 + 16 + 248 = 684 leaves a 16 margin at the bottom.
    auto const cards = branches_cards({0, 100, 1000, 700});
    EXPECT_EQ(cards[0].x0, 16);
    EXPECT_EQ(cards[0].y0, 172);
    EXPECT_DOUBLE_EQ(cards[0].width(), (1000 - 32 - 16) / 2.0);
    EXPECT_DOUBLE_EQ(cards[0].height(), (700 - 172 - 16 - 16) / 2.0);
    EXPECT_DOUBLE_EQ(cards[1].x1, 984);
    EXPECT_DOUBLE_EQ(cards[3].y1, 684);
    EXPECT_DOUBLE_EQ(cards[2].y0 - cards[0].y1, 16);
}

// Fetch, Pull and Push from the buttons against a real smart-HTTP server on loopback.
class BranchesRemoteTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        testing::isolate_git_configuration();
        // One HTTP server serves the whole suite and is torn down after its last test.
        s_http = std::make_unique<GitHttpServer>();
    }
    static void TearDownTestSuite() { s_http.reset(); }

    void SetUp() override
    {
        // The static counter gives each test its own bare repository on the shared server
        // (branches-1.git, branches-2.git and so on), so no test sees another's pushes.
        static int serial = 0;
        std::string const name = "branches-" + std::to_string(++serial) + ".git";
        fs::path const bare = s_http->create_bare_repository(name);
        // The server-and-clone pair is built in place once the bare repository exists; tests work
        // in its clone at work().
        m_repos.emplace(m_dir.path(), bare, s_http->url(name, GitHttpServer::Scheme::Http));
    }

    fs::path work() const { return m_repos->work(); }

    static inline std::unique_ptr<GitHttpServer> s_http;
    TempDir m_dir;
    std::optional<testing::ServerAndClone> m_repos;
};

TEST_F(BranchesRemoteTest, FetchAndPullFromTheButtonsBringTheServersCommit)
{
    // The server's main moves ahead before the window loads, so the clone's remote-tracking ref
    // stays stale until the fetch.
    std::string const server_main = m_repos->advance_server();
    auto window = AppWindow::open(work());
    window.character(U'3');
    ASSERT_TRUE(window.press("git.remote.fetch"));
    // The fetch runs as a background job; waiting renders frames until it ends, after which no
    // status message remains.
    window.wait_for_remote_job();
    EXPECT_EQ(window.state().status_message, std::nullopt);
    EXPECT_EQ(rev_parse(work(), "refs/remotes/origin/main"), server_main);

    ASSERT_TRUE(window.press("git.remote.pull"));
    window.wait_for_remote_job();
    EXPECT_EQ(rev_parse(work(), "main"), server_main);
    // The reload after the job shows the new history.
    EXPECT_EQ(window.state().snapshot.commits.front().id, server_main);
}

TEST_F(BranchesRemoteTest, ARefusedPushReachesTheStatusLineAndASecondPressIsBusy)
{
    // Server and clone each get a commit the other lacks, so the histories diverge and pushing
    // main cannot fast-forward the server.
    m_repos->advance_server();
    commit_file(work(), "local.txt", "mine\n", "local work");
    std::string const local = rev_parse(work(), "main");
    auto window = AppWindow::open(work());
    window.character(U'3');

    // The job is finished only by a later frame's poll, so the second press meets it running.
    auto press = zarn_ui::a11y::ActionRequest::press();
    // The harness is called directly rather than through press(), because press() renders a frame
    // and that frame's poll could finish the job before the second press.
    ASSERT_TRUE(window.harness.perform_node_action("git.remote.push", press));
    ASSERT_TRUE(window.state().remote_job.is_running());
    ASSERT_TRUE(window.harness.perform_node_action("git.remote.fetch", press));
    EXPECT_EQ(window.state().status_message, zarn_ui::i18n::I18nManager::lookup("git-remote-busy"));
    window.wait_for_remote_job();
    ASSERT_TRUE(window.state().status_message.has_value());
    // Once the job ends, the status line carries the push's failure, which must name the command
    // git push origin main.
    EXPECT_NE(window.state().status_message->find("git push origin main"), std::string::npos)
        << *window.state().status_message;
    // The server's main differs from the local commit, so the refused push moved nothing.
    EXPECT_NE(rev_parse(m_repos->bare(), "main"), local);
}

} // namespace
} // namespace git_client
