// labels: git
// "--shots-narrow" run as a new user would: the built program, its output and its file.

#include "tests/app/program_test.h"
#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::TempDir;

// Width and height from a PNG file's header; none when it is not a PNG.
std::optional<std::pair<uint32_t, uint32_t>> png_size(fs::path const& path)
{
    std::string const bytes = testing::read_file(path);
    // Files shorter than 24 bytes are rejected because the width and height take bytes 16 to 23.
    // So is any file that does not begin with the eight-byte PNG signature.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return std::nullopt;
    // Reads the four bytes at `at` as a big-endian unsigned number, so bytes 00 00 02 A8 give 2 *
    // 256 + 168 = 680. The cast to unsigned char keeps bytes above 0x7F from sign-extending into
    // the higher bits.
    auto word = [&](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    // In the PNG format the IHDR chunk comes straight after the signature, and its width and
    // height sit at file offsets 16 and 20.
    return std::pair{word(16), word(20)};
}

class ShotsNarrowTest : public testing::ProgramTest {
  protected:
    // Runs the program with GIT_CLIENT_REPO set to `repo`, or removed; `prefix` goes before it
    // (to run it as another user).
    testing::CommandResult run(std::vector<std::string> args,
                               std::optional<fs::path> repo = std::nullopt,
                               std::vector<std::string> prefix = {})
    {
        // The prefix comes first, so that when one is given, env and the program both run under
        // it.
        std::vector<std::string> argv = prefix;
        // GIT_CLIENT_SAMPLE and GIT_CLIENT_FLAP_OPEN are always removed, so values from the
        // caller's environment cannot change what gets drawn.
        argv.insert(argv.end(), {"env", "-u", "GIT_CLIENT_SAMPLE", "-u", "GIT_CLIENT_FLAP_OPEN"});
        // GIT_CLIENT_REPO is never inherited: it is either set to the given path or removed with
        // -u.
        if (repo)
            argv.push_back("GIT_CLIENT_REPO=" + repo->string());
        else
            argv.insert(argv.end(), {"-u", "GIT_CLIENT_REPO"});
        argv.push_back(m_program);
        argv.insert(argv.end(), args.begin(), args.end());
        // The program starts in the test's temp folder, so relative lookups from the working
        // directory stay inside it.
        return run_command(argv, m_dir.path());
    }
};

TEST_F(ShotsNarrowTest, WritesTheNarrowFrameAndSaysSo)
{
    fs::path const out = m_dir.path() / "shot.png";
    auto result = run({"--shots-narrow", out.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "git_client: wrote shot to " + out.string() + "\n");
    // The optional pair is compared whole, so a file that is not a PNG (std::nullopt) fails this
    // check the same way as a wrong size does.
    EXPECT_EQ(png_size(out), (std::pair<uint32_t, uint32_t>{680, 860}));
}

TEST_F(ShotsNarrowTest, EverySceneRendersInBothThemes)
{
    for (char const* scene :
         {"changes", "split", "history", "branches", "commit", "discard", "empty"}) {
        for (char const* theme : {"light", "dark"}) {
            fs::path const out = m_dir.path() / (std::string(scene) + "-" + theme + ".png");
            auto result = run({"--shots-narrow", out.string(), "--scene", scene, "--theme", theme});
            ASSERT_EQ(result.status, 0) << scene << ": " << result.err;
            EXPECT_EQ(png_size(out), (std::pair<uint32_t, uint32_t>{680, 860})) << scene;
        }
    }
    // These two checks show that the theme and the scene really change the picture, not only that
    // each run writes a frame of the right size.
    EXPECT_NE(testing::read_file(m_dir.path() / "changes-light.png"),
              testing::read_file(m_dir.path() / "changes-dark.png"));
    EXPECT_NE(testing::read_file(m_dir.path() / "changes-light.png"),
              testing::read_file(m_dir.path() / "history-light.png"));
}

TEST_F(ShotsNarrowTest, ShowsTheRepositoryOfGitClientRepo)
{
    fs::path const repo = m_dir.path() / "a-real-project";
    testing::init_repository(repo);
    // The sample run has no GIT_CLIENT_REPO and the real run points at a fresh repository, so
    // differing bytes show that the repository was actually read.
    auto sample = run({"--shots-narrow", (m_dir.path() / "sample.png").string()});
    auto real = run({"--shots-narrow", (m_dir.path() / "real.png").string()}, repo);
    ASSERT_EQ(sample.status, 0) << sample.err;
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_NE(testing::read_file(m_dir.path() / "sample.png"),
              testing::read_file(m_dir.path() / "real.png"));
}

TEST_F(ShotsNarrowTest, AFolderThatDoesNotExistFailsWithoutAConfirmation)
{
    // The "missing" folder does not exist. The program must report that and must not create it,
    // which the last check confirms.
    fs::path const out = m_dir.path() / "missing" / "shot.png";
    auto result = run({"--shots-narrow", out.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(out.string()), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("No such file or directory"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(out.parent_path()));
}

TEST_F(ShotsNarrowTest, AReadOnlyFolderFailsAndKeepsNoPartialFile)
{
    fs::path const folder = m_dir.path() / "read-only";
    fs::create_directories(folder);
    // The folder gets read and execute for everyone but write for no one, so creating the shot
    // inside it fails.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    // Others get read and execute on the temp folder so that the unprivileged user can reach the
    // read-only folder below it.
    fs::permissions(m_dir.path(), fs::perms::others_exec | fs::perms::others_read,
                    fs::perm_options::add);
    // The superuser writes anywhere: run the program as "nobody" then.
    std::vector<std::string> prefix;
    // Root ignores file permissions, so only in that case is the run wrapped in setpriv to change
    // users.
    if (::geteuid() == 0)
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    fs::path const out = folder / "shot.png";
    auto result = run({"--shots-narrow", out.string()}, std::nullopt, prefix);
    // Write permission is restored right after the run, before any check, so the folder can still
    // be removed during cleanup whatever the checks find.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(out.string()), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
    // An empty folder means no partial or temporary file was left behind.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ShotsNarrowTest, HelpAndVersionAnswerOnStandardOutput)
{
    auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (char const* flag :
         {"--stage-commit", "--shots-narrow", "--scene", "--theme", "--version", "GIT_CLIENT_REPO"})
        EXPECT_NE(help.out.find(flag), std::string::npos) << flag;
    auto version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 only matches at the start, so a result of 0 means the output begins
    // with "git_client ".
    EXPECT_EQ(version.out.rfind("git_client ", 0), 0u) << version.out;
    // A message that happens to read "--help" is a commit message, not a request for help.
    auto commit = run({"--stage-commit", "--help"}, m_dir.path() / "nowhere");
    EXPECT_EQ(commit.status, 1);
    EXPECT_EQ(commit.out, "");
}

} // namespace
} // namespace git_client
