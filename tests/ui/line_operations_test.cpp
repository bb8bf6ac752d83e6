// labels: git
// The typed line operations through the window's handlers, against a real repository with the
// git CLI as judge.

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

class LineOperationsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        testing::isolate_git_configuration();
        testing::install_messages();
    }

    void SetUp() override
    {
        testing::init_repository(repo());
        write_file(repo() / "f.txt", "a\nb\nc\nd\n");
        git(repo(), {"add", "-A"});
        git(repo(), {"commit", "-q", "-m", "first"});
        // One hunk: -2 "b", +2 "B", +5 "e".
        write_file(repo() / "f.txt", "a\nB\nc\nd\ne\n");
    }

    fs::path repo() const { return m_dir.path() / "repo"; }

    AppWindow open_window()
    {
        auto loaded = load_snapshot(repo().string());
        EXPECT_OK(loaded);
        return AppWindow(
            std::make_unique<GitClientApp>(std::move(loaded.value()), repo().string()));
    }

    static zarn_actions::OperationResult run(AppWindow& window, GitClientOperation operation)
    {
        auto result = window.app().execute_operation(zarn_actions::OperationType::Repository,
                                                     "git_client.operation",
                                                     encode_operation(operation).value().json);
        window.harness.render();
        return result;
    }

    std::string index_text() const { return git(repo(), {"show", ":f.txt"}); }

    TempDir m_dir;
};

zarn_actions::OperationResult const done{zarn_actions::Done{}};

TEST_F(LineOperationsTest, StageUnstageAndDiscardChangeOnlyTheSelectedLines)
{
    AppWindow window = open_window();
    EXPECT_EQ(run(window, StageLines{"f.txt", "+5"}), done);
    EXPECT_EQ(index_text(), "a\nb\nc\nd\ne\n");
    EXPECT_EQ(window.state().snapshot.staged.size(), 1u) << "the window reloaded";
    EXPECT_EQ(window.state().status_message, std::nullopt);

    EXPECT_EQ(run(window, UnstageLines{"f.txt", "+5"}), done);
    EXPECT_EQ(index_text(), "a\nb\nc\nd\n");
    EXPECT_TRUE(window.state().snapshot.staged.empty());

    // A removed line without the added line that replaces it.
    EXPECT_EQ(run(window, StageLines{"f.txt", "-2"}), done);
    EXPECT_EQ(index_text(), "a\nc\nd\n");

    // Against the index now: +2 "B" and +5 "e"; discarding "+2" keeps "e".
    EXPECT_EQ(run(window, DiscardLines{"f.txt", "+2"}), done);
    EXPECT_EQ(testing::read_file(repo() / "f.txt"), "a\nc\nd\ne\n");
    EXPECT_EQ(index_text(), "a\nc\nd\n");
    EXPECT_EQ(git(repo(), {"diff", "--numstat"}), "1\t0\tf.txt\n");
}

TEST_F(LineOperationsTest, AStaleSelectionIsRefusedAndNothingIsWritten)
{
    AppWindow window = open_window();
    std::string const index_before = git(repo(), {"ls-files", "-s"});
    for (GitClientOperation operation : {GitClientOperation(StageLines{"f.txt", "+2,+9"}),
                                         GitClientOperation(DiscardLines{"f.txt", "-3"})}) {
        auto result = run(window, operation);
        ASSERT_TRUE(std::holds_alternative<zarn_actions::Failed>(result))
            << operation_name(operation);
        EXPECT_NE(std::get<zarn_actions::Failed>(result).message.find("not a changed line"),
                  std::string::npos)
            << std::get<zarn_actions::Failed>(result).message;
        EXPECT_EQ(std::get<zarn_actions::Failed>(result).message, window.state().status_message);
    }
    EXPECT_EQ(git(repo(), {"ls-files", "-s"}), index_before);
    EXPECT_EQ(testing::read_file(repo() / "f.txt"), "a\nB\nc\nd\ne\n");

    auto unreadable = run(window, StageLines{"f.txt", "7"});
    ASSERT_TRUE(std::holds_alternative<zarn_actions::Failed>(unreadable));
    EXPECT_EQ(std::get<zarn_actions::Failed>(unreadable).message.rfind(
                  "cannot read the selected lines: ", 0),
              0u);
    EXPECT_EQ(git(repo(), {"ls-files", "-s"}), index_before);
}

} // namespace
} // namespace git_client
