#include "git/commit_graph_filters.h"

#include "git/changed_path_filter.h"
#include "git/commit_graph_cache.h"
#include "git/commit_graph_file.h"
#include "git/repository.h"
#include "tests/git/repository_test.h"
#include "tests/support/repository_fixtures.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <git2/oid.h>

namespace git_client {
namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

uint64_t read_be64(std::string const& bytes, size_t at)
{
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The body of the chunk `id` of a graph file, read plainly from its table (git's own file has
// chunks this program does not write); empty when there is none.
std::string chunk_of(std::string const& file, std::string const& id)
{
    size_t const count = static_cast<unsigned char>(file.at(6));
    for (size_t i = 0; i < count; ++i) {
        size_t const entry = 8 + i * 12;
        if (file.compare(entry, 4, id) == 0) {
            uint64_t const start = read_be64(file, entry + 4);
            return file.substr(start, read_be64(file, entry + 16) - start);
        }
    }
    return {};
}

// A history with every kind of change the filters treat apart: nested folders, a path that is
// not ASCII (git hashes its bytes as signed chars), a commit that changes nothing, a file that
// becomes a folder, a mode change, a commit of exactly 512 files and one of more, a deletion
// and a merge.
class CommitGraphFiltersTest : public RepositoryTest {
  protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        set_commit_graph_directory(m_dir.path() / "cache");
        write("a/b/c.txt", "c\n");
        write("top.txt", "top\n");
        write("\xc3\x9cnicode/na\xc3\xafve.txt", "naive\n");
        write("x", "a file for now\n");
        commit_all("Initial");
        write("a/b/c.txt", "c2\n");
        commit_all("Change c");
        commit_all("Nothing");
        std::filesystem::remove(repo() / "x");
        write("x/inner.txt", "now a folder\n");
        commit_all("x becomes a folder");
        run_git({"update-index", "--chmod=+x", "top.txt"});
        run_git({"commit", "-q", "-m", "Make top executable"});
        for (int i = 0; i < 512; ++i)
            write("exact/f" + std::to_string(i), std::to_string(i));
        commit_all("512 files");
        for (int i = 0; i < 513; ++i)
            write("many/f" + std::to_string(i), std::to_string(i));
        commit_all("513 files");
        run_git({"checkout", "-q", "-b", "side"});
        run_git({"rm", "-q", "a/b/c.txt"});
        commit_all("Delete c");
        run_git({"checkout", "-q", "main"});
        write("d.txt", "d\n");
        commit_all("Add d");
        run_git({"merge", "-q", "--no-ff", "-m", "Merge side", "side"});
    }

    void TearDown() override
    {
        wait_for_commit_graph_updates();
        set_commit_graph_directory(std::nullopt);
    }

    // Our graph of the repository, written as the application writes it.
    std::string our_graph()
    {
        auto repository = open_repository(path());
        EXPECT_TRUE(repository.is_ok());
        if (repository.is_error())
            return {};
        EXPECT_TRUE(write_commit_graph(repository.value().get()).is_ok());
        auto folder = commit_graph_folder(repository.value().get());
        return folder ? read_file(*folder / "info/commit-graph") : std::string();
    }

    fs::path git_graph_file() const { return repo() / ".git/objects/info/commit-graph"; }

    std::vector<std::string> const paths = {
        "a/b/c.txt",      "a/b",   "a",           "top.txt",  "\xc3\x9cnicode/na\xc3\xafve.txt",
        "\xc3\x9cnicode", "x",     "x/inner.txt", "exact/f7", "exact",
        "many/f500",      "d.txt", "no/such"};
};

TEST_F(CommitGraphFiltersTest, TheFiltersAreTheOnesGitWrites)
{
    std::string const ours = our_graph();
    run_git({"commit-graph", "write", "--reachable", "--changed-paths"});
    std::string const gits = read_file(git_graph_file());
    ASSERT_EQ(chunk_of(ours, "OIDL"), chunk_of(gits, "OIDL"));
    EXPECT_EQ(chunk_of(ours, "BIDX"), chunk_of(gits, "BIDX"));
    std::string const data = chunk_of(ours, "BDAT");
    EXPECT_GT(data.size(), 12u);
    EXPECT_EQ(data, chunk_of(gits, "BDAT"));

    // Read back, each commit's filter says what it changed.
    auto filters = CommitGraphFilters::from_bytes(ours);
    ASSERT_TRUE(filters.has_value());
    std::string const merge = trimmed(run_git({"rev-parse", "main"}));
    git_oid merge_id;
    ASSERT_EQ(git_oid_fromstr(&merge_id, merge.c_str()), 0);
    std::string_view const merge_filter = filters->filter_of(merge_id);
    for (char const* changed : {"a/b/c.txt", "a/b", "a"})
        EXPECT_TRUE(changed_path_filter_may_contain(merge_filter, ChangedPathKey(changed)));
    for (char const* kept : {"d.txt", "top.txt", "exact", "many", "x"})
        EXPECT_FALSE(changed_path_filter_may_contain(merge_filter, ChangedPathKey(kept))) << kept;
    git_oid unknown;
    ASSERT_EQ(git_oid_fromstr(&unknown, "0123456789012345678901234567890123456789"), 0);
    EXPECT_TRUE(filters->filter_of(unknown).empty());

    // A changed byte anywhere breaks the checksum: no filters are trusted then.
    std::string damaged = ours;
    damaged[damaged.size() / 2] ^= 1;
    EXPECT_FALSE(CommitGraphFilters::from_bytes(damaged).has_value());
}

TEST_F(CommitGraphFiltersTest, GitAndLibgit2ReadTheGraphWithFilters)
{
    std::string const ours = our_graph();
    EXPECT_TRUE(sound_commit_graph_ids(ours).has_value());
    auto repository = open_repository(path());
    ASSERT_TRUE(repository.is_ok());
    EXPECT_TRUE(attach_commit_graph(repository.value().get())) << "libgit2 skips the filter chunks";

    write_file(git_graph_file(), ours);
    auto const verify = run_command({"git", "-C", path(), "commit-graph", "verify"});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.err, "");

    // git log answers alike with the filters and without the graph, and the filters ruled
    // commits out.
    fs::path const trace = m_dir.path() / "trace";
    for (std::string const& p : paths) {
        auto const with_filters = run_command({"git", "-C", path(), "log", "--format=%H", "--", p},
                                              {}, {"GIT_TRACE2_PERF=" + trace.string()});
        ASSERT_EQ(with_filters.status, 0) << with_filters.err;
        EXPECT_EQ(lines_of(with_filters.out), lines_of(run_git({"-c", "core.commitGraph=false",
                                                                "log", "--format=%H", "--", p})))
            << p;
    }
    std::string const statistics = read_file(trace);
    EXPECT_NE(statistics.find("\"definitely_not\":"), std::string::npos) << statistics;
    EXPECT_EQ(statistics.find("\"definitely_not\":0"), std::string::npos)
        << "every path search used the filters";
}

} // namespace
} // namespace git_client
