#pragma once

// The fixture of the tests that change a repository's files, index and history: a new
// repository with its own identity in a temporary folder, and short ways to write, read,
// commit and ask the git CLI about it.

#include "tests/support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace git_client::testing {

class RepositoryTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        isolate_git_configuration();
        init_repository(repo());
    }

    std::filesystem::path repo() const { return m_dir.path() / "repo"; }
    std::string path() const { return repo().string(); }
    void write(std::string const& file, std::string_view content)
    {
        write_file(repo() / file, content);
    }
    std::string read(std::string const& file) const { return read_file(repo() / file); }
    std::string run_git(std::vector<std::string> const& args) { return git(repo(), args); }

    // Commits everything in the working tree; a commit with nothing new is made all the same.
    void commit_all(std::string const& message)
    {
        run_git({"add", "-A"});
        run_git({"commit", "-q", "--allow-empty", "-m", message});
    }

    TempDir m_dir;
};

// Thirty lines "line 0" to "line 29"; the lines in `changed` read "changed N" instead. With
// three lines of context, changing lines 0, 15 and 29 gives three separate hunks.
inline std::string numbered_lines(std::vector<int> const& changed = {})
{
    std::string out;
    for (int i = 0; i < 30; ++i) {
        bool const is_changed = std::find(changed.begin(), changed.end(), i) != changed.end();
        out += (is_changed ? "changed " : "line ") + std::to_string(i) + "\n";
    }
    return out;
}

} // namespace git_client::testing
