#include "tests/support/repository_fixtures.h"

#include "tests/support/test_support.h"

namespace git_client::testing {

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string rev_parse(std::filesystem::path const& repo, std::string const& revision)
{
    auto result =
        run_command({"git", "-C", repo.string(), "rev-parse", "--verify", "-q", revision});
    if (result.status != 0)
        return {};
    return trimmed(std::move(result.out));
}

std::string commit_file(std::filesystem::path const& repo, std::string const& file,
                        std::string const& content, std::string const& message)
{
    write_file(repo / file, content);
    git(repo, {"add", "--", file});
    git(repo, {"commit", "-q", "-m", message});
    return rev_parse(repo, "HEAD");
}

void push_initial_commit(std::filesystem::path const& scratch, std::filesystem::path const& bare,
                         std::vector<std::pair<std::string, std::string>> const& files)
{
    init_repository(scratch);
    for (auto const& [name, content] : files)
        write_file(scratch / name, content);
    git(scratch, {"add", "-A"});
    git(scratch, {"commit", "-q", "-m", "initial"});
    git(scratch, {"push", "-q", bare.string(), "main"});
}

} // namespace git_client::testing
