#include "tests/app/program_test.h"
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
class StageCommitTest : public testing::ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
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

// Each row prepares a repository with a shell script. The program's commit must hold the same
// tree, and leave the same index and status, as "git add -A && git commit" on a copy.
TEST_F(StageCommitTest, CommitsWhatGitAddAllCommits)
{
    struct Case {
        char const* name;
        char const* script;
        char const* repo_subdir;
    };
    Case const cases[] = {
        {"nested directories, deletions, a rename, ignored files, awkward names",
         "mkdir -p d/e && seq 1 50 > r.txt && echo b > d/e/b.txt && echo c > c.txt && "
         "printf '*.log\\nbuild/\\n' > .gitignore && echo t > kept.log && git add -A && "
         "git add -f kept.log && git commit -qm base && mv r.txt moved.txt && rm -r d c.txt && "
         "mkdir -p n/m/o empty build && echo new > n/m/o/f.txt && echo changed > kept.log && "
         "echo n > new.log && echo o > build/o && echo a > 'with space.txt' && "
         "echo u > '\xc3\xbcn\xc3\xaf \xe2\x82\xac.txt' && echo s > '*' && echo b > '[ab]' && "
         "echo h > -dash && echo d > .hidden",
         ""},
        {"an unborn branch other than main, run from a subdirectory",
         "git symbolic-ref HEAD refs/heads/trunk && mkdir -p sub/deeper && echo a > a.txt && "
         "echo s > sub/deeper/s.txt",
         "sub/deeper"},
        {"executable bits, symbolic links and type changes",
         "echo a > a.sh && echo f > f && mkdir d && echo x > d/x && ln -s a.sh link && "
         "git add -A && git commit -qm base && chmod +x a.sh && rm link && ln -s f link && "
         "ln -s missing dangling && rm f && ln -s d f && rm -r d && echo now-a-file > d",
         ""},
        {"line-ending conversion on a detached HEAD",
         "echo a > a.txt && git add -A && git commit -qm base && git checkout -q --detach && "
         "git config core.autocrlf true && printf 'a\\r\\nb\\r\\n' > crlf.txt && "
         "printf '*.dat -text\\n*.crlf text eol=crlf\\n' > .gitattributes && "
         "printf 'x\\r\\n' > raw.dat && printf 'y\\n' > y.crlf",
         ""},
        {"files outside a sparse checkout",
         "mkdir far && echo x > far/x && echo y > far/y && echo a > a.txt && git add -A && "
         "git commit -qm base && git update-index --skip-worktree far/x far/y && rm far/x && "
         "echo changed > far/y && echo b > a.txt",
         ""},
        {"a submodule with a new commit",
         "git init -q ../sub-source && git -C ../sub-source commit -q --allow-empty -m s && "
         "echo a > a.txt && git -c protocol.file.allow=always submodule add -q "
         "\"$PWD/../sub-source\" sm && git commit -qm base && "
         "git -C sm commit -q --allow-empty -m next",
         ""},
        {"a conflicted merge",
         "echo base > m.txt && git add -A && git commit -qm base && git checkout -qb side && "
         "echo side > m.txt && git commit -qam side && git checkout -q main && "
         "echo main > m.txt && git commit -qam main && { git merge side || true; }",
         ""},
    };
    std::vector<std::string> const identity = {
        "GIT_AUTHOR_NAME=Test User", "GIT_AUTHOR_EMAIL=test@example.com",
        "GIT_COMMITTER_NAME=Test User", "GIT_COMMITTER_EMAIL=test@example.com"};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path ours = dir.path() / "ours";
        fs::path theirs = dir.path() / "theirs";
        testing::init_repository(ours);
        auto prepared = run_command({"sh", "-ec", c.script}, ours, identity);
        ASSERT_EQ(prepared.status, 0) << prepared.err;
        ASSERT_EQ(run_command({"cp", "-a", ours.string(), theirs.string()}).status, 0);

        auto added = run_command({"git", "add", "-A"}, theirs / c.repo_subdir);
        ASSERT_EQ(added.status, 0) << added.err;
        auto committed = run_command({"git", "commit", "-q", "-m", "msg"}, theirs / c.repo_subdir);
        ASSERT_EQ(committed.status, 0) << committed.err;

        std::string repo_path = (ours / c.repo_subdir).string();
        auto result = run({"--stage-commit", "msg"}, repo_path);
        ASSERT_EQ(result.status, 0) << result.err;
        std::string id = git(ours, {"rev-parse", "--short=7", "HEAD"});
        EXPECT_EQ(result.out,
                  "git_client: committed " + id.substr(0, 7) + " to " + repo_path + "\n");
        char const* state =
            "git rev-parse HEAD^{tree}; git ls-files --stage -t; git status --porcelain --ignored; "
            "git symbolic-ref -q --short HEAD || echo detached";
        auto ours_state = run_command({"sh", "-c", state}, ours);
        auto theirs_state = run_command({"sh", "-c", state}, theirs);
        EXPECT_EQ(ours_state.out, theirs_state.out) << ours_state.err;
    }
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
