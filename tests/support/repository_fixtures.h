#pragma once

// History for tests, made with the git CLI.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace git_client::testing {

// `text` without its trailing line breaks, as git prints a single value.
std::string trimmed(std::string text);

// The commit id `revision` names in `repo`, or "" when it names nothing.
std::string rev_parse(std::filesystem::path const& repo, std::string const& revision);

// Writes `file` with `content`, commits it alone with `message` and returns the new commit's id.
std::string commit_file(std::filesystem::path const& repo, std::string const& file,
                        std::string const& content, std::string const& message);

// Commits `files` (name, content) as "initial" in a new repository at `scratch` and pushes its
// "main" to the existing bare repository `bare`.
void push_initial_commit(std::filesystem::path const& scratch, std::filesystem::path const& bare,
                         std::vector<std::pair<std::string, std::string>> const& files);

// Commits `from` to `to` - 1 on main with git fast-import, continuing main when it exists.
// Every tenth commit merges a side commit forked from its predecessor and dated hours earlier,
// so that the walk's order by time and by topology disagree.
// Fails the test when git fails.
void import_history(std::filesystem::path const& repo, int from, int to);

// A new repository at `library` whose main holds lib.txt as "one\n" and then "two\n": a
// submodule source with an older commit to move a checkout to.
void make_submodule_library(std::filesystem::path const& library);

// Runs "git submodule add [options] library path" in `repo`, allowing the file protocol.
void submodule_add(std::filesystem::path const& repo, std::filesystem::path const& library,
                   std::string const& path, std::vector<std::string> const& options = {});

} // namespace git_client::testing
