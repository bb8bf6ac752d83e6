#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git_client::testing {

// Fails the test with the whole error chain when `result` holds an error.
#define EXPECT_OK(expression)                                                                      \
    do {                                                                                           \
        auto const& _expect_ok = (expression);                                                     \
        EXPECT_FALSE(_expect_ok.is_error()) << _expect_ok.error().chain();                         \
    } while (0)
#define ASSERT_OK(expression)                                                                      \
    do {                                                                                           \
        auto const& _assert_ok = (expression);                                                     \
        ASSERT_FALSE(_assert_ok.is_error()) << _assert_ok.error().chain();                         \
    } while (0)

// A fresh directory "<temp>/<prefix>-XXXXXX" removed with everything in it when the object
// goes; throws std::runtime_error when it cannot be made.
class TempDir {
  public:
    TempDir() : TempDir("git-client-test") {}
    explicit TempDir(std::string_view prefix);
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::string str() const { return m_path.string(); }

  private:
    std::filesystem::path m_path;
};

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program without a shell, capturing its output. `env` entries are "NAME=value"
// additions to the current environment.
CommandResult run_command(std::vector<std::string> const& argv,
                          std::filesystem::path const& cwd = {},
                          std::vector<std::string> const& env = {}, std::string_view input = {});

// Runs the git CLI in `repo` and returns its standard output; fails the test when git fails.
std::string git(std::filesystem::path const& repo, std::vector<std::string> const& args);

// Makes the test process ignore the developer's Git configuration: HOME and XDG_CONFIG_HOME
// point at an empty directory, libgit2 and git see no system configuration, and a fixed
// identity is set through the environment. Call once from a test environment or fixture.
void isolate_git_configuration();

// A test environment that isolates the Git configuration before a binary's first test; pass
// `new GitIsolation` to ::testing::AddGlobalTestEnvironment.
class GitIsolation : public ::testing::Environment {
  public:
    void SetUp() override { isolate_git_configuration(); }
};

// The isolated HOME set up by isolate_git_configuration().
std::filesystem::path isolated_home();

// A new non-bare repository with branch "main" and the test identity in its config.
void init_repository(std::filesystem::path const& path);

// Runs `work` in a forked child and returns its result (0-255), or none when the child did not
// end by itself within `seconds` (it is killed then) or died of a signal. For code that may
// hang: a hang fails the test instead of stalling the suite.
std::optional<int> run_in_child(std::function<int()> const& work, int seconds);

void write_file(std::filesystem::path const& path, std::string_view content);

// Every file under `folder` (a git directory, say) with its size and modification time in
// nanoseconds: compare two listings to tell that nothing was written.
std::map<std::string, std::pair<uintmax_t, int64_t>>
file_listing(std::filesystem::path const& folder);
std::string read_file(std::filesystem::path const& path);

// The lines of `text` without their line breaks, as `git log --format=%H` lists commits.
std::vector<std::string> lines_of(std::string const& text);

// The `id` of each of `items` (commits, say), in their order.
template<typename Items> std::vector<std::string> ids_of(Items const& items)
{
    std::vector<std::string> ids;
    for (auto const& item : items)
        ids.push_back(item.id);
    return ids;
}

} // namespace git_client::testing
