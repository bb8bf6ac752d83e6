/*
 * Builds test repositories by running the git command line through run_command and git from the
 * test support header, one helper per kind of history. rev_parse turns a revision into a commit
 * id, and the other helpers either use it or drive git directly. import_history builds a
 * fast-import stream in memory and hands it to git in one process run, which costs far less than
 * one commit command per commit. Every helper acts on paths the caller owns.
 */
#include "tests/support/repository_fixtures.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace git_client::testing {

std::string trimmed(std::string text)
{
    // Only trailing "\r" and "\n" go, any number of them; spaces and leading breaks stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string rev_parse(std::filesystem::path const& repo, std::string const& revision)
{
    // "--verify -q" makes git exit non-zero without an error message when the revision resolves to
    // nothing, which becomes "".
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
    // "--" keeps a file name that begins with "-" from being read as an option.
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

void import_history(std::filesystem::path const& repo, int from, int to)
{
    std::string stream;
    // Appends one commit command to the stream. Each commit gets mark ":number" and the message
    // "commit N\n", whose byte count goes in the data line. It also changes f(N mod 7).txt to hold
    // that message: commit 12, for example, writes "commit 12\n" (10 bytes) to f5.txt.
    auto commit = [&](std::string const& ref, int number, long time, std::string const& parent,
                      std::string const& merge) {
        std::string const message = "commit " + std::to_string(number) + "\n";
        stream += "commit " + ref + "\nmark :" + std::to_string(number) + "\n";
        stream +=
            "committer C O Mitter <committer@example.com> " + std::to_string(time) + " +0000\n";
        stream += "data " + std::to_string(message.size()) + "\n" + message;
        if (!parent.empty())
            stream += "from " + parent + "\n";
        if (!merge.empty())
            stream += "merge " + merge + "\n";
        stream += "M 644 inline f" + std::to_string(number % 7) + ".txt\ndata " +
                  std::to_string(message.size()) + "\n" + message + "\n";
    };
    bool const continuing = from > 1;
    for (int i = from; i < to; ++i) {
        long const time = 1500000000L + i * 60L;
        // The first commit continues main's current tip when from > 1 and is a root otherwise;
        // each later one chains on the previous mark.
        std::string const previous =
            i == from ? (continuing ? "refs/heads/main^0" : "") : ":" + std::to_string(i - 1);
        // A side mark is the number plus 1000000, so side marks stay apart from main's while
        // numbers stay below that. For i = 20, side commit :1000020 forks from :19 with a time
        // 7200 seconds earlier, and :20 has parents :19 and :1000020. A root commit gets no side
        // branch.
        if (i % 10 == 0 && !previous.empty()) {
            commit("refs/heads/side", 1000000 + i, time - 7200, previous, "");
            commit("refs/heads/main", i, time, previous, ":" + std::to_string(1000000 + i));
        } else {
            commit("refs/heads/main", i, time, previous, "");
        }
    }
    // --force lets refs/heads/side move to a side commit that does not descend from the one it
    // held.
    auto result = run_command({"git", "-C", repo.string(), "fast-import", "--quiet", "--force"}, {},
                              {}, stream);
    ASSERT_EQ(result.status, 0) << result.err;
    // fast-import writes only objects and refs; this brings the index and work tree to the new
    // main.
    git(repo, {"reset", "-q", "--hard", "main"});
}

void make_submodule_library(std::filesystem::path const& library)
{
    init_repository(library);
    write_file(library / "lib.txt", "one\n");
    git(library, {"add", "lib.txt"});
    git(library, {"commit", "-qm", "one"});
    write_file(library / "lib.txt", "two\n");
    git(library, {"commit", "-qam", "two"});
}

void submodule_add(std::filesystem::path const& repo, std::filesystem::path const& library,
                   std::string const& path, std::vector<std::string> const& options)
{
    // The -c option lets git clone the local library path, which its default file-protocol policy
    // refuses for submodules.
    std::vector<std::string> args{"-c", "protocol.file.allow=always", "submodule", "add", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(library.string());
    args.push_back(path);
    git(repo, args);
}

} // namespace git_client::testing
