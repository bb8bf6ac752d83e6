#include "git/commit_graph_cache.h"

#include "git/repository.h"
#include "git/snapshot_steps.h"
#include "tests/support/repository_fixtures.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace git_client {
namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

uint32_t read_be32(std::string const& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The graph file with the commit `id` recorded as having no parents, its checksum made anew
// with the sha1sum tool, so that libgit2 takes it for a sound graph.
std::string without_parents(std::string bytes, std::string const& id)
{
    std::map<std::string, size_t> chunks;
    for (size_t i = 0; i < static_cast<unsigned char>(bytes[6]); ++i) {
        size_t const entry = 8 + i * 12;
        chunks[bytes.substr(entry, 4)] = read_be32(bytes, entry + 8);
    }
    size_t const count = read_be32(bytes, chunks["OIDF"] + 255 * 4);
    std::string raw;
    for (size_t i = 0; i < 40; i += 2)
        raw += static_cast<char>(std::stoi(id.substr(i, 2), nullptr, 16));
    for (size_t i = 0; i < count; ++i) {
        if (bytes.compare(chunks["OIDL"] + i * 20, 20, raw) != 0)
            continue;
        size_t const parents = chunks["CDAT"] + i * 36 + 20;
        bytes.replace(parents, 8, std::string("\x70\0\0\0\x70\0\0\0", 8));
    }
    bytes.resize(bytes.size() - 20);
    auto const sum = run_command({"sha1sum"}, {}, {}, bytes);
    for (size_t i = 0; i < 40; i += 2)
        bytes += static_cast<char>(std::stoi(sum.out.substr(i, 2), nullptr, 16));
    return bytes;
}

RepositoryPtr open(fs::path const& repo)
{
    auto repository = open_repository(repo.string());
    EXPECT_OK(repository);
    return repository.is_ok() ? repository.release_value() : nullptr;
}

class CommitGraphCache : public ::testing::Test {
  protected:
    void SetUp() override
    {
        isolate_git_configuration();
        init_repository(repo());
        set_commit_graph_directory(cache());
    }
    void TearDown() override
    {
        wait_for_commit_graph_updates();
        set_commit_graph_directory(std::nullopt);
    }

    fs::path repo() const { return m_dir.path() / "repo"; }
    fs::path cache() const { return m_dir.path() / "cache"; }

    // The graph file of the repository at `path`.
    fs::path graph_file(fs::path const& path)
    {
        RepositoryPtr repository = open(path);
        auto folder = repository ? commit_graph_folder(repository.get()) : std::nullopt;
        EXPECT_TRUE(folder.has_value());
        return folder ? *folder / "info/commit-graph" : fs::path();
    }

    void write_graph(fs::path const& path)
    {
        RepositoryPtr repository = open(path);
        ASSERT_TRUE(repository);
        ASSERT_OK(write_commit_graph(repository.get()));
    }

    bool attaches(fs::path const& path)
    {
        RepositoryPtr repository = open(path);
        return repository && attach_commit_graph(repository.get());
    }

    // A load that uses the cached graph (and may ask for it to be written), then waits for
    // the write.
    LoadedSnapshot load_with_graph(fs::path const& path)
    {
        auto loaded = load_snapshot(path.string());
        EXPECT_OK(loaded);
        wait_for_commit_graph_updates();
        return loaded.is_ok() ? loaded.release_value() : LoadedSnapshot{};
    }

    // Checks that a load with the graph gives what the plain load gives.
    void expect_same_as_plain(fs::path const& path)
    {
        LoadedSnapshot const fast = load_with_graph(path);
        RepositoryPtr repository = open(path);
        ASSERT_TRUE(repository);
        LoadedSnapshot const plain = load_snapshot_from(repository.get(), SnapshotStrategy::Plain);
        EXPECT_FALSE(plain.snapshot.commits.empty());
        EXPECT_TRUE(fast.snapshot == plain.snapshot) << "the graph changed the snapshot";
        EXPECT_TRUE(fast.diffs == plain.diffs);
    }

    TempDir m_dir;
};

TEST_F(CommitGraphCache, SnapshotWithTheGraphEqualsThePlainLoad)
{
    import_history(repo(), 1, 460);
    git(repo(), {"branch", "feature", "main~30"});
    git(repo(), {"update-ref", "refs/remotes/origin/main", "main~3"});
    git(repo(), {"tag", "-a", "-m", "release", "v1", "main~12"});
    write_file(repo() / "f1.txt", "changed\n");
    git(repo(), {"stash", "-q"});
    write_file(repo() / "f2.txt", "changed too\n");

    write_graph(repo());
    EXPECT_TRUE(attaches(repo()));
    expect_same_as_plain(repo());

    // A graph that lacks the newest commits, merges and a branch among them.
    import_history(repo(), 460, 530);
    git(repo(), {"branch", "late", "main~5"});
    EXPECT_TRUE(attaches(repo()));
    expect_same_as_plain(repo());
}

// Shows that the walk reads the attached graph: a graph that says the newest commit has no
// parents ends the history there.
TEST_F(CommitGraphCache, TheWalkReadsTheAttachedGraph)
{
    import_history(repo(), 1, 60);
    git(repo(), {"branch", "-q", "-D", "side"});
    write_graph(repo());
    fs::path const file = graph_file(repo());
    write_file(file, without_parents(read_file(file), git(repo(), {"rev-parse", "main"})));
    ASSERT_TRUE(attaches(repo()));
    EXPECT_EQ(load_with_graph(repo()).snapshot.commits.size(), 1u);
    set_commit_graph_directory(std::nullopt);
    EXPECT_GT(load_with_graph(repo()).snapshot.commits.size(), 60u);
}

TEST_F(CommitGraphCache, DamagedGraphFilesAreIgnored)
{
    import_history(repo(), 1, 60);
    write_graph(repo());
    fs::path const file = graph_file(repo());
    std::string const good = read_file(file);
    ASSERT_GT(good.size(), 200u);

    struct Damage {
        char const* name;
        std::function<void()> apply;
    };
    Damage const damages[] = {
        {"one byte changed",
         [&] {
             std::string bytes = good;
             bytes[bytes.size() / 2] ^= 0x40;
             write_file(file, bytes);
         }},
        {"cut short", [&] { write_file(file, good.substr(0, good.size() / 2)); }},
        {"empty", [&] { write_file(file, ""); }},
        {"not a graph", [&] { write_file(file, std::string(4096, 'x')); }},
        {"a directory", [&] { fs::create_directory(file); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"unreadable",
         [&] {
             write_file(file, good);
             fs::permissions(file, fs::perms::none);
         }},
    };
    for (auto const& damage : damages) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(file);
        damage.apply();
        // The FIFO would hang a reader that waits for a writer: the load runs in a child.
        auto const result = run_in_child(
            [&] {
                if (attaches(repo()) && ::geteuid() != 0)
                    return 1;
                expect_same_as_plain(repo());
                return ::testing::Test::HasFailure() ? 2 : 0;
            },
            60);
        EXPECT_EQ(result, 0);
    }
}

TEST_F(CommitGraphCache, TheGraphIsWrittenOutsideTheRepositoryAndRenewedWhenStale)
{
    import_history(repo(), 1, 420);
    auto const before = file_listing(repo() / ".git");
    fs::path const file = graph_file(repo());
    ASSERT_TRUE(fs::path(file).is_absolute());
    EXPECT_FALSE(file.string().starts_with(repo().string()));

    // The first load has it written; the next uses it.
    expect_same_as_plain(repo());
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(attaches(repo()));
    std::string const first = read_file(file);
    expect_same_as_plain(repo());
    EXPECT_EQ(file_listing(repo() / ".git"), before);

    // A few new commits cost the walk little: the graph stays.
    import_history(repo(), 420, 440);
    expect_same_as_plain(repo());
    EXPECT_EQ(read_file(file), first);

    // Many do: it is written again.
    import_history(repo(), 440, 600);
    expect_same_as_plain(repo());
    EXPECT_NE(read_file(file), first);
    for (auto const& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename(), "commit-graph") << "left behind: " << entry.path();
}

TEST_F(CommitGraphCache, ShortHistoriesGetNoGraph)
{
    import_history(repo(), 1, 300);
    expect_same_as_plain(repo());
    EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(CommitGraphCache, ShallowGraftedOrReplacedHistoriesGetNoGraph)
{
    import_history(repo(), 1, 460);
    struct Case {
        char const* name;
        std::function<fs::path(fs::path const& work)> make;
    };
    Case const cases[] = {
        {"shallow clone",
         [&](fs::path const& work) {
             fs::path const clone = work / "shallow";
             run_command({"git", "clone", "-q", "--depth", "450", "file://" + repo().string(),
                          clone.string()});
             return clone;
         }},
        {"grafts",
         [&](fs::path const& work) {
             fs::path const copy = work / "grafted";
             run_command({"git", "clone", "-q", repo().string(), copy.string()});
             std::string const head = git(copy, {"rev-parse", "main"});
             std::string const other = git(copy, {"rev-parse", "main~200"});
             write_file(copy / ".git/info/grafts",
                        head.substr(0, 40) + " " + other.substr(0, 40) + "\n");
             return copy;
         }},
        {"replace reference",
         [&](fs::path const& work) {
             fs::path const copy = work / "replaced";
             run_command({"git", "clone", "-q", repo().string(), copy.string()});
             git(copy, {"replace", "--graft", "main~1", "main~300"});
             return copy;
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        fs::path const path = c.make(work.path());
        ASSERT_TRUE(fs::exists(path / ".git")) << path;
        RepositoryPtr repository = open(path);
        ASSERT_TRUE(repository);
        EXPECT_FALSE(commit_graph_applies(repository.get()));
        EXPECT_TRUE(write_commit_graph(repository.get()).is_error());
        (void)load_with_graph(path);
        EXPECT_FALSE(fs::exists(graph_file(path)));
    }
    // A graph written before the history was grafted is not used.
    write_graph(repo());
    ASSERT_TRUE(attaches(repo()));
    write_file(repo() / ".git/info/grafts",
               git(repo(), {"rev-parse", "main"}).substr(0, 40) + "\n");
    EXPECT_FALSE(attaches(repo()));
}

} // namespace
} // namespace git_client
