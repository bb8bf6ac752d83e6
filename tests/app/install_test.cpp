// labels: install
// `cmake --install` as a packager runs it: into a staging folder under a chosen prefix.

#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::TempDir;

// Installs with DESTDIR set to a temporary folder, so the /opt/git-client prefix lands inside it.
// It then checks the binary and icon paths, the required desktop entry lines, and that the
// installed program answers --version with its name.
TEST(Install, PutsTheProgramItsDesktopEntryAndIconUnderThePrefix)
{
    // Set only when the test runs under CTest; otherwise the assertion stops the test with that
    // hint.
    char const* build = std::getenv("GIT_CLIENT_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "run under CTest";
    TempDir stage;
    auto installed = run_command({"cmake", "--install", build, "--prefix", "/opt/git-client"}, {},
                                 {"DESTDIR=" + stage.str()});
    ASSERT_EQ(installed.status, 0) << installed.err;

    fs::path const root = stage.path() / "opt" / "git-client";
    EXPECT_TRUE(fs::exists(root / "bin" / "git_client"));
    fs::path const entry = root / "share" / "applications" / "dev.gitclient.GitClient.desktop";
    EXPECT_TRUE(fs::exists(root / "share" / "icons" / "hicolor" / "scalable" / "apps" /
                           "dev.gitclient.GitClient.svg"));
    std::string const text = testing::read_file(entry);
    // Each line is searched for anywhere in the file, so their order is not checked, but the
    // trailing newline makes each one a whole line.
    for (char const* line : {"[Desktop Entry]\n", "Type=Application\n", "Name=Git Client\n",
                             "Exec=git_client\n", "Icon=dev.gitclient.GitClient\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    auto version = run_command({(root / "bin" / "git_client").string(), "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("git_client ", 0), 0u);
}

} // namespace
} // namespace git_client
