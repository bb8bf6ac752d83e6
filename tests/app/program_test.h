#pragma once

#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace git_client::testing {

// Tests that run the built git_client as a user would, from a fresh folder and without the
// developer's Git configuration.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        isolate_git_configuration();
        char const* build = std::getenv("GIT_CLIENT_BUILD_DIR");
        ASSERT_NE(build, nullptr) << "run under CTest";
        m_program = (std::filesystem::path(build) / "app" / "git_client").string();
    }

    TempDir m_dir;
    std::string m_program;
};

} // namespace git_client::testing
