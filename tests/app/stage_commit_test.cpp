#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::run_command;
using testing::TempDir;
using testing::write_file;

// Runs the built git_client as a user would, with GIT_CLIENT_REPO set or removed.
class StageCommitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::isolate_git_configuration();
        char const* build = std::getenv("GIT_CLIENT_BUILD_DIR");
        ASSERT_NE(build, nullptr) << "run under CTest";
        m_program = (fs::path(build) / "app" / "git_client").string();
        testing::init_repository(repo());
    }

    fs::path repo() const { return m_dir.path() / "repo"; }

    testing::CommandResult run(std::vector<std::string> args, std::optional<std::string> repo_env,
                               fs::path const& cwd = {})
    {
        std::vector<std::string> argv = {"env"};
        argv.push_back(repo_env ? "GIT_CLIENT_REPO=" + *repo_env : "-u");
        if (!repo_env)
            argv.push_back("GIT_CLIENT_REPO");
        argv.push_back(m_program);
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv, cwd.empty() ? m_dir.path() : cwd);
    }

    TempDir m_dir;
    std::string m_program;
};

TEST_F(StageCommitTest, CommitsEveryChangeAndPrintsTheShortId)
{
    write_file(repo() / "a.txt", "a\n");
    write_file(repo() / "gone.txt", "gone\n");
    git(repo(), {"add", "-A"});
    git(repo(), {"commit", "-q", "-m", "base"});
    write_file(repo() / "a.txt", "changed\n");
    fs::remove(repo() / "gone.txt");
    write_file(repo() / "sub/new.txt", "new\n");

    auto result = run({"--stage-commit", "Update files"}, repo().string());
    ASSERT_EQ(result.status, 0) << result.err;
    std::string id = git(repo(), {"rev-parse", "--short=7", "HEAD"});
    id.pop_back();
    EXPECT_EQ(result.out, "git_client: committed " + id + " to " + repo().string() + "\n");
    EXPECT_EQ(git(repo(), {"log", "-1", "--format=%B"}), "Update files\n");
    EXPECT_EQ(git(repo(), {"status", "--porcelain"}), "");
    EXPECT_EQ(git(repo(), {"show", "--name-status", "--format=", "HEAD"}), "M\ta.txt\nD\tgone.txt\nA\tsub/new.txt\n");
}

TEST_F(StageCommitTest, UsesTheCurrentDirectoryWithoutGitClientRepo)
{
    write_file(repo() / "a.txt", "a\n");
    auto result = run({"--stage-commit", "first"}, std::nullopt, repo());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(" to " + repo().string() + "\n"), std::string::npos) << result.out;
    // The first commit of a repository has no parents.
    EXPECT_EQ(git(repo(), {"rev-list", "--parents", "HEAD"}).find(' '), std::string::npos);
}

TEST_F(StageCommitTest, CommitModeWinsOverShotMode)
{
    write_file(repo() / "a.txt", "a\n");
    fs::path shot = m_dir.path() / "shot.png";
    auto result = run({"--shots-narrow", shot.string(), "--stage-commit", "both"}, repo().string());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_EQ(git(repo(), {"log", "-1", "--format=%s"}), "both\n");
}

TEST_F(StageCommitTest, Failures)
{
    TempDir empty;
    write_file(repo() / "a.txt", "a\n");
    struct Case {
        char const* name;
        std::string message;
        std::string repo;
        std::string expected_error;
    };
    Case const cases[] = {
        {"blank message", "   ", repo().string(), "could not create commit: empty commit message\n"},
        {"no repository", "msg", empty.str(), "could not stage changes: no git repository at or above " + empty.str() + "\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run({"--stage-commit", c.message}, c.repo);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.expected_error);
        EXPECT_EQ(result.out, "");
    }
    // Staging that succeeded stays even though the commit was refused.
    EXPECT_EQ(git(repo(), {"diff", "--cached", "--name-only"}), "a.txt\n");
}

TEST_F(StageCommitTest, UsageErrors)
{
    for (auto args : {std::vector<std::string> {"--stage-commit"}, std::vector<std::string> {"--unknown"},
                      std::vector<std::string> {"--scene", "nowhere"}}) {
        auto result = run(args, repo().string());
        EXPECT_EQ(result.status, 2) << args[0];
        EXPECT_NE(result.err.find("usage: git_client"), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace git_client
