/*
 * Runs the built program's --stage-commit mode from start to finish against scratch repositories
 * and checks the results with the git command line. Before each test StageCommitTest makes an
 * empty repository under "repo" in a fresh temp folder, and `run` starts the program through
 * timeout and env with GIT_CLIENT_REPO either set to a given value or removed. The tests cover a
 * plain commit, matching "git add -A && git commit" over awkward trees, falling back to the
 * current directory, which mode wins when both are given, and failures. Those failures must exit
 * with status 1 and leave the index and branch untouched, while usage errors exit with status 2.
 */
#include "tests/app/program_test.h"
#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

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
    // The base setup runs first, so the Git configuration is isolated and the program path is
    // known before init_repository runs git.
    void SetUp() override
    {
        ProgramTest::SetUp();
        testing::init_repository(repo());
    }

    fs::path repo() const { return m_dir.path() / "repo"; }

    testing::CommandResult run(std::vector<std::string> args, std::optional<std::string> repo_env,
                               fs::path const& cwd = {})
    {
        // env gets either "GIT_CLIENT_REPO=<value>" or "-u GIT_CLIENT_REPO". An empty string still
        // sets the variable, to an empty value, which AnEmptyGitClientRepoIsRefused relies on.
        std::vector<std::string> argv = {"env"};
        argv.push_back(repo_env ? "GIT_CLIENT_REPO=" + *repo_env : "-u");
        if (!repo_env)
            argv.push_back("GIT_CLIENT_REPO");
        // A reader that never returns fails the run instead of hanging the suite.
        argv.insert(argv.begin(), {"timeout", "20"});
        argv.push_back(m_program);
        argv.insert(argv.end(), args.begin(), args.end());
        // An empty cwd means the test's temp folder.
        return run_command(argv, cwd.empty() ? m_dir.path() : cwd);
    }
};

TEST_F(StageCommitTest, CommitsEveryChangeAndPrintsTheShortId)
{
    // The base commit holds two files. Then one is modified, one deleted and one added in a new
    // subfolder, so the commit must record M, D and A together.
    write_file(repo() / "a.txt", "a\n");
    write_file(repo() / "gone.txt", "gone\n");
    git(repo(), {"add", "-A"});
    git(repo(), {"commit", "-q", "-m", "base"});
    write_file(repo() / "a.txt", "changed\n");
    fs::remove(repo() / "gone.txt");
    write_file(repo() / "sub/new.txt", "new\n");

    auto result = run({"--stage-commit", "Update files"}, repo().string());
    ASSERT_EQ(result.status, 0) << result.err;
    // git's output ends with a newline, which pop_back drops before the id is used in the expected
    // message.
    std::string id = git(repo(), {"rev-parse", "--short=7", "HEAD"});
    id.pop_back();
    EXPECT_EQ(result.out, "git_client: committed " + id + " to " + repo().string() + "\n");
    EXPECT_EQ(git(repo(), {"log", "-1", "--format=%B"}), "Update files\n");
    EXPECT_EQ(git(repo(), {"status", "--porcelain"}), "");
    EXPECT_EQ(git(repo(), {"show", "--name-status", "--format=", "HEAD"}),
              "M\ta.txt\nD\tgone.txt\nA\tsub/new.txt\n");
}

// Each row prepares a repository with a shell script. The program's commit must hold the same
// tree, and leave the same index and status, as "git add -A && git commit" on a copy.
TEST_F(StageCommitTest, CommitsWhatGitAddAllCommits)
{
    // repo_subdir is where the reference git commands run and the path given to the program; an
    // empty value means the top of the repository.
    struct Case {
        char const* name;
        char const* script;
        char const* repo_subdir;
    };
    // The scripts run under "sh -e", so any failing command fails the preparation. This is why the
    // conflicted merge is wrapped in "|| true": the merge itself exits nonzero.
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
    // The scripts make commits, so they get an author and a committer through the environment.
    std::vector<std::string> const identity = {
        "GIT_AUTHOR_NAME=Test User", "GIT_AUTHOR_EMAIL=test@example.com",
        "GIT_COMMITTER_NAME=Test User", "GIT_COMMITTER_EMAIL=test@example.com"};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own temp folder, so no repository is shared between cases. The
        // submodule case creates its ../sub-source next to "ours" inside it.
        TempDir dir;
        fs::path ours = dir.path() / "ours";
        fs::path theirs = dir.path() / "theirs";
        testing::init_repository(ours);
        auto prepared = run_command({"sh", "-ec", c.script}, ours, identity);
        ASSERT_EQ(prepared.status, 0) << prepared.err;
        // cp -a keeps modes, symbolic links and timestamps, so the copy starts with the same
        // worktree and index as "ours".
        ASSERT_EQ(run_command({"cp", "-a", ours.string(), theirs.string()}).status, 0);

        // The reference result is plain git in the copy, run from the same subdirectory the
        // program is given.
        auto added = run_command({"git", "add", "-A"}, theirs / c.repo_subdir);
        ASSERT_EQ(added.status, 0) << added.err;
        auto committed = run_command({"git", "commit", "-q", "-m", "msg"}, theirs / c.repo_subdir);
        ASSERT_EQ(committed.status, 0) << committed.err;

        std::string repo_path = (ours / c.repo_subdir).string();
        // The program is pointed at the subdirectory through GIT_CLIENT_REPO, and its message must
        // name that path exactly as given.
        auto result = run({"--stage-commit", "msg"}, repo_path);
        ASSERT_EQ(result.status, 0) << result.err;
        // The output ends with a newline; substr(0, 7) keeps just the seven characters of the
        // short id.
        std::string id = git(ours, {"rev-parse", "--short=7", "HEAD"});
        EXPECT_EQ(result.out,
                  "git_client: committed " + id.substr(0, 7) + " to " + repo_path + "\n");
        // The comparison covers the tree id, the index with its stage numbers and -t tags, the
        // status including ignored files, and the branch name or "detached". The tree id is
        // compared, not the commit id.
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
    // GIT_CLIENT_REPO is removed and the program starts inside the repository.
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
    // Shot mode comes first on the command line, so the result does not depend on the order of the
    // arguments.
    auto result = run({"--shots-narrow", shot.string(), "--stage-commit", "both"}, repo().string());
    ASSERT_EQ(result.status, 0) << result.err;
    // The missing shot file shows that shot mode did not run at all.
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_EQ(git(repo(), {"log", "-1", "--format=%s"}), "both\n");
}

TEST_F(StageCommitTest, Failures)
{
    // An empty temp folder that is not a repository.
    TempDir empty;
    write_file(repo() / "a.txt", "a\n");
    struct Case {
        char const* name;
        std::string message;
        std::string repo;
        std::string expected_error;
    };
    // Each expected text is the whole of standard error. The no-repository message chains the
    // program's reason with the lower layer's, separated by ": ".
    Case const cases[] = {
        {"blank message", "   ", repo().string(),
         "could not create commit: empty commit message\n"},
        {"no repository", "msg", empty.str(),
         "could not stage changes: no git repository at or above " + empty.str() +
             ": could not find repository from '" + empty.str() + "'\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run({"--stage-commit", c.message}, c.repo);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.expected_error);
        EXPECT_EQ(result.out, "");
    }
    // The refused commit was found before anything was staged.
    EXPECT_EQ(git(repo(), {"ls-files", "--stage"}), "");
}

// A commit that cannot be made is refused before the index is written: a hand-picked
// staging survives byte for byte, and the whole chain of reasons is printed.
TEST_F(StageCommitTest, RefusesBeforeWritingAnything)
{
    struct Case {
        char const* name;
        char const* message;
        // Breaks the repository after the staging was picked; run with sh in the repository.
        char const* breakage;
        // The start of the error, and a text that the rest must hold (the reason).
        std::string error_start;
        std::string reason;
    };
    // "true" is a no-op breakage. The truncation cases find a loose object's file by putting a
    // slash after the first two hex digits of its id, and use chmod u+w because git writes loose
    // objects read-only. The first of them also leaves its path in an untracked file named
    // "damaged".
    Case const cases[] = {
        {"blank message", "  \n\t", "true", "could not create commit: empty commit message\n", ""},
        {"no identity", "msg", "git config --unset user.name",
         "could not create commit: no committer identity — set user.name and user.email: ",
         "user.name"},
        {"garbage HEAD", "msg", "echo garbage > .git/refs/heads/main",
         "could not create commit: create commit: ", "refs/heads/main"},
        {"branch at a missing object", "msg",
         "echo 0123456789012345678901234567890123456789 > .git/refs/heads/main",
         "could not create commit: create commit: ", "0123456789012345678901234567890123456789"},
        {"HEAD commit truncated", "msg",
         "f=.git/objects/$(git rev-parse HEAD | sed 's|^..|&/|'); echo $f > damaged; "
         "chmod u+w $f; truncate -s 10 $f",
         "could not create commit: create commit: object ", "is damaged"},
        {"HEAD tree truncated", "msg",
         "f=.git/objects/$(git rev-parse HEAD^{tree} | sed 's|^..|&/|'); chmod u+w $f; "
         "truncate -s 10 $f",
         "could not create commit: create commit: object ", "is damaged"},
        {"blob of HEAD truncated", "msg",
         "f=.git/objects/$(git rev-parse HEAD:same.txt | sed 's|^..|&/|'); chmod u+w $f; "
         "truncate -s 12 $f",
         "could not create commit: create commit: object ", "is damaged"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path const r = dir.path() / "r";
        testing::init_repository(r);
        // After the base commit, picked.txt is changed and staged, left.txt is changed but left
        // unstaged, and new.txt is untracked. That is a hand-picked index that "stage everything"
        // would overwrite.
        write_file(r / "same.txt", "same\n");
        write_file(r / "picked.txt", "one\n");
        write_file(r / "left.txt", "one\n");
        git(r, {"add", "-A"});
        git(r, {"commit", "-q", "-m", "base"});
        write_file(r / "picked.txt", "two\n");
        write_file(r / "left.txt", "two\n");
        write_file(r / "new.txt", "new\n");
        git(r, {"add", "picked.txt"});
        auto broken = run_command({"sh", "-ec", c.breakage}, r);
        ASSERT_EQ(broken.status, 0) << broken.err;
        // Both files are read after the breakage, so the comparison only catches writes made by
        // the program.
        std::string const index_before = testing::read_file(r / ".git/index");
        std::string const refs_before = testing::read_file(r / ".git/refs/heads/main");

        auto result = run({"--stage-commit", c.message}, r.string());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        // Comparing the leading substring checks that the error begins with the expected text.
        EXPECT_EQ(result.err.substr(0, c.error_start.size()), c.error_start) << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_EQ(testing::read_file(r / ".git/index"), index_before);
        EXPECT_EQ(testing::read_file(r / ".git/refs/heads/main"), refs_before);
        // A leftover index.lock would mean a write to the index was started and abandoned.
        EXPECT_FALSE(fs::exists(r / ".git/index.lock"));
    }
}

// GIT_CLIENT_REPO names a directory whose name is not UTF-8: that repository is committed,
// and the one in the current directory is left alone.
TEST_F(StageCommitTest, OpensTheExactBytesOfGitClientRepo)
{
    // The byte \xff never occurs in UTF-8, so this directory name cannot be read as UTF-8 text.
    fs::path const odd = m_dir.path() / "odd\xff-repo";
    testing::init_repository(odd);
    write_file(odd / "mine.txt", "mine\n");
    write_file(repo() / "bystander.txt", "left alone\n");

    // The program runs inside the other repository, so falling back to the current directory would
    // commit bystander.txt there.
    auto result = run({"--stage-commit", "odd"}, odd.string(), repo());
    ASSERT_EQ(result.status, 0) << result.err;
    std::string id = git(odd, {"rev-parse", "--short=7", "HEAD"});
    // The printed path is not the raw bytes that were opened. The expected message uses a
    // different byte sequence where the non-UTF-8 byte stands.
    EXPECT_EQ(result.out, "git_client: committed " + id.substr(0, 7) + " to " +
                              (m_dir.path() / "odd\xef\xbf\xbd-repo").string() + "\n");
    EXPECT_EQ(git(odd, {"show", "--name-only", "--format=", "HEAD"}), "mine.txt\n");
    // The bystander repository stays untouched: nothing is staged, and HEAD does not resolve, so
    // rev-parse --verify -q exits with 1.
    EXPECT_EQ(git(repo(), {"ls-files", "--stage"}), "");
    EXPECT_EQ(run_command({"git", "rev-parse", "--verify", "-q", "HEAD"}, repo()).status, 1);
}

TEST_F(StageCommitTest, AnEmptyGitClientRepoIsRefused)
{
    write_file(repo() / "a.txt", "a\n");
    // std::string() sets GIT_CLIENT_REPO to an empty value rather than removing it, so the program
    // must refuse instead of using the current directory.
    auto result = run({"--stage-commit", "msg"}, std::string(), repo());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "GIT_CLIENT_REPO is set but empty; unset it to use the current directory\n");
    EXPECT_EQ(git(repo(), {"ls-files", "--stage"}), "");
}

// A repository owned by another user is there: the message says why it is not opened.
TEST_F(StageCommitTest, ARepositoryOfAnotherUserIsNotReportedAsAbsent)
{
    // Only root can give files to another user with chown.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the repository to another user";
    write_file(repo() / "a.txt", "a\n");
    // Hands the whole repository tree to another user and group id.
    ASSERT_EQ(run_command({"chown", "-R", "65534:65534", repo().string()}).status, 0);
    auto result = run({"--stage-commit", "msg"}, repo().string());
    EXPECT_EQ(result.status, 1);
    // rfind with position 0 checks that standard error begins with the refusal message.
    EXPECT_EQ(
        result.err.rfind("could not stage changes: refusing to open the repository at or above " +
                             repo().string() + ": ",
                         0),
        0u)
        << result.err;
    EXPECT_NE(result.err.find("not owned by the current user"), std::string::npos) << result.err;
    // The repository exists, so the message must not say that none was found.
    EXPECT_EQ(result.err.find("no git repository"), std::string::npos) << result.err;
}

TEST_F(StageCommitTest, UsageErrors)
{
    // The three cases are --stage-commit without its message, an unknown flag, and --scene with a
    // value but no --shots-narrow. Each must exit with 2 and print the usage line on standard
    // error.
    for (auto args :
         {std::vector<std::string>{"--stage-commit"}, std::vector<std::string>{"--unknown"},
          std::vector<std::string>{"--scene", "nowhere"}}) {
        auto result = run(args, repo().string());
        EXPECT_EQ(result.status, 2) << args[0];
        EXPECT_NE(result.err.find("usage: git_client"), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace git_client
