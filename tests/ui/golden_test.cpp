// Frames of the window against reviewed images in tests/ui/golden. Set
// GIT_CLIENT_UPDATE_GOLDEN=1 to write new ones after a deliberate change of looks (and look at
// them before committing).

#include "ui/git_client_app.h"

#include "tests/runtime/ui/golden.h"
#include "tests/support/test_support.h"
#include "tests/ui/app_window.h"

#include <filesystem>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::AppWindow;

void expect_matches_golden(AppWindow& window, std::string const& name)
{
    char const* source = std::getenv("GIT_CLIENT_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "run under CTest";
    zarn_ui::testing::expect_matches_golden(
        window.harness, fs::path(source) / "tests" / "ui" / "golden" / (name + ".png"), name);
}

TEST(Golden, TheNoRepositoryPageWideAndNarrowInBothThemes)
{
    struct Case {
        char const* name;
        int width;
        int height;
        zarn_ui::theme::Theme theme;
    } const cases[] = {
        {"no-repository-wide-light", 1280, 800, zarn_ui::theme::Theme::light()},
        {"no-repository-narrow-dark", 680, 860, zarn_ui::theme::Theme::dark()},
    };
    for (auto const& c : cases) {
        auto app = GitClientApp::without_repository();
        app->state().path_input.set_text("/srv/missing-project");
        app->state().status_message = "No git repository at /srv/missing-project";
        AppWindow window(std::move(app), c.width, c.height, c.theme);
        expect_matches_golden(window, c.name);
    }
}

} // namespace
} // namespace git_client
