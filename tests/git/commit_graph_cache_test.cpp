/*
 * Tests the commit-graph cache: a graph file kept in a cache folder outside the repository, which
 * a repository can attach so that its history walk reads commits from it. Each fixture points the
 * cache at its own temporary folder in SetUp, and in TearDown waits for background graph writes
 * before clearing that setting. GraphBytes parses a graph file's chunk table, lets a test
 * overwrite words in place and reseals the file with a fresh SHA-1 trailer, so damaged graphs with
 * sound checksums can be fed to loads. Most tests compare a load made with the graph against a
 * Plain-strategy load of the same repository, then check when a graph is written, renewed, ignored
 * or refused.
 */
#include "git/commit_graph_cache.h"

#include "git/commit_graph_file.h"
#include "git/repository.h"
#include "git/snapshot_read.h"
#include "git/snapshot_steps.h"
#include "tests/support/repository_fixtures.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace git_client {
namespace {

using namespace git_client::testing;
namespace fs = std::filesystem;

// Reads four bytes at `at` as a big-endian number, e.g. bytes 00 00 01 02 give 258. at + 4 must
// lie within bytes.
uint32_t read_be32(std::string const& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A graph file to change in place and seal again with a checksum made anew (with the sha1sum
// tool), so that libgit2 takes it for a sound graph.
struct GraphBytes {
    // Byte 6 holds the chunk count. Entries of 12 bytes start at offset 8, each a 4-byte ID
    // followed by an 8-byte offset, of which only the low 4 bytes at entry + 8 are read.
    explicit GraphBytes(std::string file) : bytes(std::move(file))
    {
        for (size_t i = 0; i < static_cast<unsigned char>(bytes[6]); ++i) {
            size_t const entry = 8 + i * 12;
            chunks[bytes.substr(entry, 4)] = read_be32(bytes, entry + 8);
        }
    }

    // The last fan-out entry holds the total number of commits in the graph.
    uint32_t count() const { return read_be32(bytes, fanout(255)); }
    // Each fan-out entry is 4 bytes, indexed by an id's first byte, from the start of the OIDF
    // chunk.
    size_t fanout(size_t byte) const { return chunks.at("OIDF") + byte * 4; }

    // Where the two parent positions of the commit `id` are.
    size_t parents_of(std::string const& id) const
    {
        // Turns the 40 hex digits into 20 raw bytes so they can be compared with the OIDL chunk.
        std::string raw;
        for (size_t i = 0; i < 40; i += 2)
            raw += static_cast<char>(std::stoi(id.substr(i, 2), nullptr, 16));
        // Linear search through the 20-byte ids in OIDL. The i-th commit's record in CDAT is 36
        // bytes long, and its two parent words start 20 bytes in.
        for (size_t i = 0; i < count(); ++i) {
            if (bytes.compare(chunks.at("OIDL") + i * 20, 20, raw) == 0)
                return chunks.at("CDAT") + i * 36 + 20;
        }
        ADD_FAILURE() << id << " is not in the graph";
        // After recording the failure it returns the first commit's slot, so callers still write
        // inside the file.
        return chunks.at("CDAT") + 20;
    }

    void put(size_t at, uint32_t value)
    {
        for (size_t i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
    }

    // Drops the old 20-byte trailer, hashes the rest with sha1sum and appends the digest, turning
    // its leading 40 hex digits back into 20 raw bytes.
    std::string sealed() const
    {
        std::string out = bytes.substr(0, bytes.size() - 20);
        auto const sum = run_command({"sha1sum"}, {}, {}, out);
        for (size_t i = 0; i < 40; i += 2)
            out += static_cast<char>(std::stoi(sum.out.substr(i, 2), nullptr, 16));
        return out;
    }

    std::string bytes;
    // Maps each chunk ID to its start offset in bytes.
    std::map<std::string, size_t> chunks;
};

// Written into both parent words of a commit, by without_parents and by the first damage case
// below.
constexpr uint32_t no_parent = 0x70000000;

// The graph file with the commit `id` recorded as having no parents.
std::string without_parents(std::string bytes, std::string const& id)
{
    GraphBytes graph(std::move(bytes));
    size_t const parents = graph.parents_of(id);
    graph.put(parents, no_parent);
    graph.put(parents + 4, no_parent);
    return graph.sealed();
}

// Records a failure and returns null when the repository cannot be opened.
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
        // Each test gets its own cache folder, so graphs written by one test never reach another.
        set_commit_graph_directory(cache());
    }
    void TearDown() override
    {
        // Pending writes are awaited before the directory setting is cleared, so no write lands
        // after the test ends.
        wait_for_commit_graph_updates();
        set_commit_graph_directory(std::nullopt);
    }

    fs::path repo() const { return m_dir.path() / "repo"; }
    fs::path cache() const { return m_dir.path() / "cache"; }

    // The graph file of the repository at `path`.
    fs::path graph_file(fs::path const& path)
    {
        RepositoryPtr repository = open(path);
        // The graph lives at info/commit-graph under the folder commit_graph_folder picks. An
        // empty path is returned when that fails.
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
        // True only when the repository opens and attach_commit_graph accepts the graph file.
        return repository && attach_commit_graph(repository.get());
    }

    // A load that uses the cached graph (and may ask for it to be written), then waits for
    // the write.
    LoadedSnapshot load_with_graph(fs::path const& path)
    {
        // load_snapshot may start a background write of the graph, and waiting for it leaves the
        // file settled for the checks that follow.
        auto loaded = load_snapshot(path.string());
        EXPECT_OK(loaded);
        wait_for_commit_graph_updates();
        // On failure, already recorded, it returns an empty snapshot so that the caller's
        // comparisons still run.
        return loaded.is_ok() ? loaded.release_value() : LoadedSnapshot{};
    }

    // Checks that a load with the graph gives what the plain load gives.
    void expect_same_as_plain(fs::path const& path)
    {
        LoadedSnapshot const fast = load_with_graph(path);
        RepositoryPtr repository = open(path);
        ASSERT_TRUE(repository);
        // The Plain strategy loads without the graph and serves as the reference.
        LoadedSnapshot const plain = load_snapshot_from(repository.get(), SnapshotStrategy::Plain);
        // Guards against both loads agreeing only because both are empty.
        EXPECT_FALSE(plain.snapshot.commits.empty());
        EXPECT_TRUE(fast.snapshot == plain.snapshot) << "the graph changed the snapshot";
        EXPECT_TRUE(fast.diffs == plain.diffs);
    }

    TempDir m_dir;
};

TEST_F(CommitGraphCache, SnapshotWithTheGraphEqualsThePlainLoad)
{
    import_history(repo(), 1, 460);
    // Branches, a remote ref, an annotated tag, a stash and a changed working file all have to
    // come out the same with the graph.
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
// parents ends a walk with it there.
TEST_F(CommitGraphCache, TheWalkReadsTheAttachedGraph)
{
    import_history(repo(), 1, 60);
    git(repo(), {"branch", "-q", "-D", "side"});
    write_graph(repo());
    fs::path const file = graph_file(repo());
    // Rewrites the graph so that main's newest commit has no parents.
    write_file(file, without_parents(read_file(file), git(repo(), {"rev-parse", "main"})));
    RepositoryPtr repository = open(repo());
    ASSERT_TRUE(repository);
    ASSERT_TRUE(attach_commit_graph(repository.get()));
    HistoryPart part;
    EXPECT_TRUE(read_history_part(repository.get(), nullptr, "main", part));
    // With the graph attached the walk stops at that commit. Once detached, the walk reads the
    // real parents and goes past 60 commits.
    EXPECT_EQ(part.commits.size(), 1u);
    detach_commit_graph(repository.get());
    HistoryPart plain;
    EXPECT_TRUE(read_history_part(repository.get(), nullptr, "main", plain));
    EXPECT_GT(plain.commits.size(), 60u);
}

// A graph file with a sound checksum whose content is wrong (a flipped bit, a file half written
// by another version) never changes the history shown: not on the load that finds it, nor on
// the next. It is dropped and written anew.
TEST_F(CommitGraphCache, WrongGraphsWithSoundChecksumsNeverChangeTheHistory)
{
    import_history(repo(), 1, 430);
    // Without the side branch a walk that stops early leaves the window short.
    git(repo(), {"branch", "-q", "-D", "side"});
    // substr(0, 40) drops the newline rev-parse prints after the id.
    std::string const head = git(repo(), {"rev-parse", "main"}).substr(0, 40);
    std::vector<std::string> const listed = lines_of(git(repo(), {"rev-list", "--all"}));
    std::set<std::string> const reachable(listed.begin(), listed.end());
    // There must be more reachable commits than history_limit, so a walk that stops early shows up
    // as a short window.
    ASSERT_GT(reachable.size(), history_limit);

    // The full window of git's history: the newest commit first, each reachable commit at most
    // once.
    auto expect_full_history = [&](std::vector<CommitEntry> const& commits) {
        ASSERT_EQ(commits.size(), history_limit);
        EXPECT_EQ(commits.front().id, head);
        std::set<std::string> seen;
        for (auto const& commit : commits) {
            EXPECT_TRUE(reachable.contains(commit.id)) << commit.id;
            EXPECT_TRUE(seen.insert(commit.id).second) << "twice: " << commit.id;
        }
    };

    fs::path const file = graph_file(repo());
    expect_full_history(load_with_graph(repo()).snapshot.commits);
    ASSERT_TRUE(attaches(repo()));
    std::string const good = read_file(file);

    struct Damage {
        char const* name;
        std::function<void(GraphBytes&)> apply;
    };
    Damage const damages[] = {
        {"the newest commit without parents",
         [&](GraphBytes& graph) {
             size_t const parents = graph.parents_of(head);
             graph.put(parents, no_parent);
             graph.put(parents + 4, no_parent);
         }},
        {"a parent position past the last commit",
         [&](GraphBytes& graph) { graph.put(graph.parents_of(head), graph.count() + 5); }},
        {"a second parent position past the last commit",
         [&](GraphBytes& graph) { graph.put(graph.parents_of(head) + 4, graph.count()); }},
        {"a parent position naming the commit itself",
         [&](GraphBytes& graph) {
             size_t const parents = graph.parents_of(head);
             // Writes head's own index as its parent: the record offset minus the parent offset of
             // 20 and the CDAT start, divided by 36. E.g. parents = CDAT + 7 * 36 + 20 gives 7.
             graph.put(parents,
                       static_cast<uint32_t>((parents - 20 - graph.chunks.at("CDAT")) / 36));
         }},
        {"the fan-out going down",
         [&](GraphBytes& graph) {
             // Entry 101 must be below count, so setting entry 100 to count makes the fan-out drop
             // from 100 to 101.
             ASSERT_LT(read_be32(graph.bytes, graph.fanout(101)), graph.count());
             graph.put(graph.fanout(100), graph.count());
         }},
        {"the fan-out counting more commits than listed",
         [&](GraphBytes& graph) { graph.put(graph.fanout(255), graph.count() + 1); }},
    };
    for (auto const& damage : damages) {
        SCOPED_TRACE(damage.name);
        // Each damage starts again from the good bytes.
        GraphBytes graph(good);
        damage.apply(graph);
        std::string const bad = graph.sealed();
        // Makes sure the damage really changed the file before it is checked.
        ASSERT_NE(bad, good);
        write_file(file, bad);

        // The first load after the damage must already give the full history and write the graph
        // again. Being built from the same commits, the new file must be byte for byte the good
        // one.
        expect_full_history(load_with_graph(repo()).snapshot.commits);
        ASSERT_TRUE(fs::is_regular_file(file));
        EXPECT_TRUE(read_file(file) == good) << "the wrong graph was not written anew";
        EXPECT_TRUE(attaches(repo()));
        expect_full_history(load_with_graph(repo()).snapshot.commits);
    }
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
        // remove_all because a previous case may have left a folder or a FIFO in the file's place.
        fs::remove_all(file);
        damage.apply();
        // The FIFO would hang a reader that waits for a writer: the load runs in a child.
        auto const result = run_in_child(
            [&] {
                // The child returns 1 if a damaged graph was attached. The check is skipped for
                // root, which can still read the file after its permissions are removed. It
                // returns 2 when a check failed inside the child.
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
    // The listing taken now proves that later loads leave nothing behind in .git.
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
    // Nothing but commit-graph may remain in the folder once the write is done.
    for (auto const& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename(), "commit-graph") << "left behind: " << entry.path();

    // A graph without changed-path filters (as written before there were any) is written again
    // on the next load that asks, with them.
    std::string const with_filters = read_file(file);
    // Splits the sound graph into its chunks, drops BIDX and BDAT, the changed-path filter chunks,
    // and reseals the rest.
    auto parts = sound_commit_graph_parts(with_filters);
    ASSERT_TRUE(parts.has_value());
    ASSERT_FALSE(parts->filter_index.empty());
    std::vector<std::pair<std::string_view, std::string_view>> plain;
    for (auto const& chunk : parts->chunks) {
        if (chunk.first != "BIDX" && chunk.first != "BDAT")
            plain.push_back(chunk);
    }
    write_file(file, seal_commit_graph(plain));
    ASSERT_TRUE(attaches(repo()));
    // One new commit, then a load, renews the graph, which has its filter chunks again.
    import_history(repo(), 600, 601);
    expect_same_as_plain(repo());
    std::string const renewed = read_file(file);
    auto renewed_parts = sound_commit_graph_parts(renewed);
    ASSERT_TRUE(renewed_parts.has_value());
    EXPECT_FALSE(renewed_parts->filter_index.empty());
}

TEST_F(CommitGraphCache, ShortHistoriesGetNoGraph)
{
    import_history(repo(), 1, 300);
    expect_same_as_plain(repo());
    // 300 commits are too few for a graph, so not even the cache folder is created.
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
             // A depth of 450 on a 460-commit history leaves a shallow boundary.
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
             // The grafts file gives main the single parent main~200.
             write_file(copy / ".git/info/grafts",
                        head.substr(0, 40) + " " + other.substr(0, 40) + "\n");
             return copy;
         }},
        {"replace reference",
         [&](fs::path const& work) {
             fs::path const copy = work / "replaced";
             run_command({"git", "clone", "-q", repo().string(), copy.string()});
             // Replaces main~1 with a commit whose parent is main~300.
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
        // In each case the graph is refused three ways: commit_graph_applies is false, writing
        // fails, and a load writes none.
        EXPECT_FALSE(commit_graph_applies(repository.get()));
        EXPECT_TRUE(write_commit_graph(repository.get()).is_error());
        (void)load_with_graph(path);
        EXPECT_FALSE(fs::exists(graph_file(path)));
    }
    // A graph written before the history was grafted is not used.
    write_graph(repo());
    ASSERT_TRUE(attaches(repo()));
    // A grafts line holding only main's id makes main have no parents. After that the graph
    // written earlier must no longer attach.
    write_file(repo() / ".git/info/grafts",
               git(repo(), {"rev-parse", "main"}).substr(0, 40) + "\n");
    EXPECT_FALSE(attaches(repo()));
}

} // namespace
} // namespace git_client
