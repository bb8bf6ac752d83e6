// labels: git
#include "app/startup.h"

#include "runtime/ui/app_handle.h"
#include "ui/git_client_app.h"

#include "tests/support/test_support.h"
#include "tests/ui/app_window.h"

#include <filesystem>
#include <unistd.h>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Runs with a working directory of the test's choosing, restoring the old one.
class ScopedCwd {
  public:
    // The old directory is saved before the change and put back by the destructor.
    // fs::current_path throws if the new path cannot be entered.
    explicit ScopedCwd(fs::path const& path) : m_old(fs::current_path()) { fs::current_path(path); }
    ~ScopedCwd() { fs::current_path(m_old); }

  private:
    fs::path m_old;
};

class StartupTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite, before any test makes a repository.
    static void SetUpTestSuite() { testing::isolate_git_configuration(); }

    void SetUp() override
    {
        testing::init_repository(repo());
        // The untracked file lies inside "sub", which also gives a start path below the top of the
        // repository.
        testing::write_file(repo() / "sub" / "a.txt", "a\n");
    }

    fs::path repo() const { return m_dir.path() / "repo"; }

    TempDir m_dir;
    // Each test starts with these five program variables held by ScopedEnv with no value, so the
    // tests' setenv calls start from the same state.
    ScopedEnv m_sample{"GIT_CLIENT_SAMPLE", std::nullopt};
    ScopedEnv m_repo{"GIT_CLIENT_REPO", std::nullopt};
    ScopedEnv m_flap{"GIT_CLIENT_FLAP_OPEN", std::nullopt};
    ScopedEnv m_screen{"GIT_CLIENT_SCREEN", std::nullopt};
    ScopedEnv m_split{"GIT_CLIENT_SPLIT", std::nullopt};
};

TEST_F(StartupTest, ARepositoryBelowTheStartPathIsFoundUpward)
{
    ::setenv("GIT_CLIENT_REPO", (repo() / "sub").c_str(), 1);
    auto app = build_startup_app();
    // The search starts at "sub" and moves upward to the repository. The one untracked entry comes
    // from sub/a.txt.
    EXPECT_FALSE(app->state().no_repository);
    EXPECT_EQ(app->state().repo_path, repo().string());
    EXPECT_EQ(app->state().snapshot.untracked.size(), 1u);
    EXPECT_EQ(app->window_title(), "repo — Git Client");
}

TEST_F(StartupTest, SampleZeroOrEmptyUsesTheRealRepository)
{
    ::setenv("GIT_CLIENT_REPO", repo().c_str(), 1);
    // Both "0" and the empty string leave the real repository in use, while "1" switches to the
    // sample, which has no path and the snapshot name "renderer".
    for (char const* value : {"0", ""}) {
        ::setenv("GIT_CLIENT_SAMPLE", value, 1);
        EXPECT_EQ(build_startup_app()->state().repo_path, repo().string()) << value;
    }
    ::setenv("GIT_CLIENT_SAMPLE", "1", 1);
    auto sample = build_startup_app();
    EXPECT_EQ(sample->state().repo_path, std::nullopt);
    EXPECT_EQ(sample->state().snapshot.name, "renderer");
}

TEST_F(StartupTest, OutsideARepositoryThePageOffersTheCurrentDirectory)
{
    fs::path const plain = m_dir.path() / "plain";
    fs::create_directories(plain);
    // GIT_CLIENT_REPO has no value here, so the start path is the working directory, a folder that
    // is not in any repository.
    ScopedCwd cwd(plain);
    auto app = build_startup_app();
    EXPECT_TRUE(app->state().no_repository);
    EXPECT_EQ(app->state().repo_path, std::nullopt);
    // The path field on the page is filled in with the working directory.
    EXPECT_EQ(app->state().path_input.text(), plain.string());
    EXPECT_EQ(app->state().status_message, std::nullopt) << "no message for this";
    EXPECT_EQ(app->window_title(), "Git Client");
}

TEST_F(StartupTest, EachSceneSetsItsState)
{
    struct Case {
        char const* scene;
        Screen screen;
        DiffLayout layout;
        char const* commit_text;
        PendingDiscard pending;
    } const cases[] = {
        {"changes", Screen::Changes, DiffLayout::Unified, "", PendingDiscard::nothing()},
        {"split", Screen::Changes, DiffLayout::Split, "", PendingDiscard::nothing()},
        {"history", Screen::History, DiffLayout::Unified, "", PendingDiscard::nothing()},
        {"branches", Screen::Branches, DiffLayout::Unified, "", PendingDiscard::nothing()},
        {"commit", Screen::Changes, DiffLayout::Unified, "Flush the blur pass before presenting",
         PendingDiscard::nothing()},
        {"discard", Screen::Changes, DiffLayout::Unified, "", PendingDiscard::file()},
    };
    for (auto const& c : cases) {
        // FlapFlag::Off leaves flap_override empty, and with no GIT_CLIENT_REPO every scene shows
        // the demonstration repository.
        auto app = build_scene_app(std::string(c.scene), FlapFlag::Off);
        auto const& state = app->state();
        EXPECT_EQ(state.snapshot.name, "renderer")
            << "the demonstration repository without GIT_CLIENT_REPO";
        EXPECT_EQ(state.screen, c.screen) << c.scene;
        EXPECT_EQ(state.settings.settings.diff_layout, c.layout) << c.scene;
        // layout_override is true only for the split scene, the one case whose layout differs from
        // Unified.
        EXPECT_EQ(state.settings.layout_override, c.layout == DiffLayout::Split) << c.scene;
        EXPECT_EQ(state.commit_input.text(), c.commit_text) << c.scene;
        EXPECT_EQ(state.pending_discard, c.pending) << c.scene;
        EXPECT_EQ(state.flap_override, std::nullopt) << c.scene;
    }
}

TEST_F(StartupTest, TheEmptySceneIgnoresTheEnvironmentAndTheFlapFlagForcesTheFlapOpen)
{
    ::setenv("GIT_CLIENT_REPO", repo().c_str(), 1);
    // The "empty" scene reports no repository even though GIT_CLIENT_REPO is set. With no scene
    // and FlapFlag::On, the real repository opens and the flap is forced open.
    EXPECT_TRUE(build_scene_app(std::string("empty"), FlapFlag::Off)->state().no_repository);
    auto app = build_scene_app(std::nullopt, FlapFlag::On);
    EXPECT_EQ(app->state().repo_path, repo().string())
        << "GIT_CLIENT_REPO set: the real repository";
    EXPECT_EQ(app->state().flap_override, true);
}

TEST_F(StartupTest, SetupTitlesTheWindowAndRegistersTheSettingsDecoder)
{
    zarn_ui::app::App handle;
    ::setenv("GIT_CLIENT_REPO", repo().c_str(), 1);
    auto app = build_startup_app();
    // Without an app the title is the bare name. Given the app, the title gains the repository's
    // folder name first.
    setup_application(handle);
    EXPECT_EQ(handle.window_title(), "Git Client");
    EXPECT_TRUE(handle.action_registry().has_decoder("git_client.action"));
    setup_application(handle, app.get());
    EXPECT_EQ(handle.window_title(), "repo — Git Client");
}

} // namespace
} // namespace git_client
