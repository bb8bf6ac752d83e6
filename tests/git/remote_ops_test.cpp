// labels: remote network
#include "git/remote_ops.h"

#include "git/repository.h"
#include "tests/remote/remote_repos.h"
#include "tests/support/test_support.h"
#include "transport/transport.h"

#include <filesystem>
#include <functional>
#include <git2/sys/transport.h>
#include <optional>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::clone_repository;
using testing::commit_file;
using testing::git;
using testing::read_file;
using testing::rev_parse;
using testing::TempDir;
using testing::write_file;

class RemoteOpsTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::isolate_git_configuration(); }
};

// Listed before ServerAndClone, so its TempDir is built first. Bases are initialised in
// declaration order, and LocalRemote hands dir.path() to ServerAndClone's constructor. With the
// order swapped, that constructor would read a TempDir that does not exist yet.
struct OwnDirectory {
    TempDir dir;
};

// A server repository with history and a clone whose "origin" is the server's path, served by
// libgit2's own local transport.
struct LocalRemote : OwnDirectory, testing::ServerAndClone {
    LocalRemote() : ServerAndClone(dir.path()) {}
    // The clone's working directory as a string, the form that fetch, pull and push take.
    std::string path() const { return work().string(); }
};

TEST_F(RemoteOpsTest, ChooseRemotePrefersRequestThenOriginThenFirst)
{
    struct Case {
        char const* name;
        std::vector<char const*> remotes;
        std::optional<std::string_view> requested;
        char const* chosen;
        char const* error;
    };
    // A requested name wins even over origin; without a request, origin wins. Without origin,
    // "alpha" is expected for {"upstream", "alpha"}, not "upstream", which was added first. So
    // "first" follows the order in which choose_remote receives the names, not the order they were
    // added. A request fails when no remote has that name, even if the list is empty.
    Case const cases[] = {
        {"origin among others", {"alpha", "upstream", "origin"}, std::nullopt, "origin", nullptr},
        {"first without origin", {"upstream", "alpha"}, std::nullopt, "alpha", nullptr},
        {"requested wins over origin", {"upstream", "origin"}, "upstream", "upstream", nullptr},
        {"unknown request", {"origin"}, "nope", nullptr, "no remote named nope"},
        {"no remotes", {}, std::nullopt, nullptr, "no remotes configured"},
        {"request without remotes", {}, "origin", nullptr, "no remote named origin"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh repository for each case keeps one case's remotes out of the next.
        TempDir dir;
        testing::init_repository(dir.path());
        for (char const* remote : c.remotes)
            git(dir.path(),
                {"remote", "add", remote, "https://example.invalid/" + std::string(remote)});
        auto repo = open_repository(dir.str());
        ASSERT_OK(repo);
        auto chosen = choose_remote(repo.value().get(), c.requested);
        if (c.error) {
            ASSERT_TRUE(chosen.is_error());
            // chain() joins the message with the text of its causes, using ": " as shown in the
            // probe test. Matching the whole chain against the bare message therefore also checks
            // that these errors carry no cause.
            EXPECT_EQ(chosen.error().chain(), c.error);
            continue;
        }
        ASSERT_OK(chosen);
        EXPECT_EQ(chosen.value(), c.chosen);
    }
}

TEST_F(RemoteOpsTest, FetchUpdatesRemoteTrackingBranchesOnly)
{
    LocalRemote r;
    std::string const before = rev_parse(r.work(), "main");
    std::string const server_main = r.advance_server();
    // This branch exists only on the server. Fetch must bring every server branch, not just the
    // one that local main tracks.
    git(r.bare(), {"branch", "side", "main"});

    // With no remote requested, fetch picks one itself; on success the value is the name it
    // picked.
    auto fetched = fetch(r.path(), std::nullopt);
    ASSERT_OK(fetched);
    EXPECT_EQ(fetched.value(), "origin");
    EXPECT_EQ(rev_parse(r.work(), "refs/remotes/origin/main"), server_main);
    EXPECT_EQ(rev_parse(r.work(), "refs/remotes/origin/side"), server_main);
    EXPECT_EQ(rev_parse(r.work(), "main"), before);
    EXPECT_EQ(read_file(r.work() / "a.txt"), "one\n");
}

TEST_F(RemoteOpsTest, OperationsUseUpstreamWhenThereIsNoOrigin)
{
    LocalRemote r;
    // After the rename, "upstream" is the only remote, so every operation must fall back to it
    // instead of failing on a missing origin. Renaming a remote in git also rewrites main's
    // upstream to point at it.
    git(r.work(), {"remote", "rename", "origin", "upstream"});
    std::string const server_main = r.advance_server();

    auto fetched = fetch(r.path(), std::nullopt);
    ASSERT_OK(fetched);
    EXPECT_EQ(fetched.value(), "upstream");
    EXPECT_EQ(rev_parse(r.work(), "refs/remotes/upstream/main"), server_main);

    ASSERT_OK(pull(r.path(), std::nullopt));
    EXPECT_EQ(rev_parse(r.work(), "main"), server_main);

    git(r.work(), {"checkout", "-q", "-b", "topic"});
    commit_file(r.work(), "t.txt", "tea\n", "topic");
    // topic has no upstream. Push still sends it under the same name to the remote it picks, and
    // it moves the matching remote-tracking ref.
    ASSERT_OK(push(r.path(), std::nullopt));
    EXPECT_EQ(rev_parse(r.bare(), "refs/heads/topic"), rev_parse(r.work(), "topic"));
    EXPECT_EQ(rev_parse(r.work(), "refs/remotes/upstream/topic"), rev_parse(r.work(), "topic"));
}

TEST_F(RemoteOpsTest, PullFastForwardsAndKeepsUnrelatedLocalChanges)
{
    LocalRemote r;
    std::string const server_main = r.advance_server();
    // b.txt is a file the server's new commit does not touch, and notes.txt is untracked. Pull has
    // to carry both through the fast-forward unchanged.
    write_file(r.work() / "b.txt", "bee, edited locally\n");
    write_file(r.work() / "notes.txt", "untracked\n");

    ASSERT_OK(pull(r.path(), std::nullopt));
    EXPECT_EQ(rev_parse(r.work(), "main"), server_main);
    // HEAD still names the branch: pull moves refs/heads/main rather than detaching HEAD at the
    // new commit.
    EXPECT_EQ(git(r.work(), {"symbolic-ref", "HEAD"}), "refs/heads/main\n");
    EXPECT_EQ(read_file(r.work() / "a.txt"), "one\ntwo\n");
    EXPECT_EQ(read_file(r.work() / "c.txt"), "sea\n");
    EXPECT_EQ(read_file(r.work() / "b.txt"), "bee, edited locally\n");
    EXPECT_EQ(read_file(r.work() / "notes.txt"), "untracked\n");
    // The index follows the new commit: only the local edits are left as changes.
    EXPECT_EQ(git(r.work(), {"status", "--porcelain"}), " M b.txt\n?? notes.txt\n");
    EXPECT_EQ(git(r.work(), {"reflog", "-1", "--format=%gs", "refs/heads/main"}),
              "pull: fast-forward\n");

    // Already up to date: succeeds and moves nothing.
    ASSERT_OK(pull(r.path(), std::nullopt));
    // A second pull adds no reflog entry, so main's whole reflog is just this pull and the clone.
    EXPECT_EQ(rev_parse(r.work(), "main"), server_main);
    EXPECT_EQ(git(r.work(), {"reflog", "--format=%gs", "refs/heads/main"}),
              "pull: fast-forward\nclone: from " + r.bare().string() + "\n");
}

TEST_F(RemoteOpsTest, PullRefusesWhatIsNotAFastForward)
{
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> prepare;
        char const* message;
        bool has_cause;
        // A file whose local content must survive the refusal.
        char const* kept_file;
        char const* kept_content;
    };
    Case const cases[] = {
        {"diverged", [](fs::path const& w) { commit_file(w, "local.txt", "mine\n", "local work"); },
         "non-fast-forward: main has diverged from its upstream", false, "local.txt", "mine\n"},
        {"no upstream",
         [](fs::path const& w) {
             // A branch created locally has no upstream configuration, so there is nothing to
             // fast-forward to. The fetch still happens before the refusal.
             git(w, {"checkout", "-q", "-b", "topic"});
         },
         "branch topic has no upstream", true, "a.txt", "one\n"},
        {"modified file the update changes",
         [](fs::path const& w) { write_file(w / "a.txt", "mine\n"); },
         "cannot pull over local changes", true, "a.txt", "mine\n"},
        {"staged file the update changes",
         [](fs::path const& w) {
             // The local edit is staged rather than left in the working tree, and it still blocks
             // the pull.
             write_file(w / "a.txt", "staged\n");
             git(w, {"add", "a.txt"});
         },
         "cannot pull over local changes", true, "a.txt", "staged\n"},
        {"untracked file the update adds",
         [](fs::path const& w) { write_file(w / "c.txt", "my own c\n"); },
         "cannot pull over local changes", true, "c.txt", "my own c\n"},
        {"detached HEAD",
         [](fs::path const& w) {
             git(w, {"checkout", "-q", "--detach"});
         },
         "not on a branch — cannot pull", false, "a.txt", "one\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LocalRemote r;
        std::string const server_main = r.advance_server();
        c.prepare(r.work());
        // Taken after prepare, so the checks below show that the refusal moved neither HEAD's
        // commit nor the branch HEAD names. For detached HEAD, the symbolic name is plain "HEAD".
        std::string const head_before = rev_parse(r.work(), "HEAD");
        std::string const head_ref_before =
            git(r.work(), {"rev-parse", "--symbolic-full-name", "HEAD"});

        auto pulled = pull(r.path(), std::nullopt);
        ASSERT_TRUE(pulled.is_error());
        EXPECT_EQ(pulled.error().message(), c.message);
        // The diverged and detached-HEAD refusals are expected without a cause, and the others
        // with one. The whole chain is printed when this check fails.
        EXPECT_EQ(pulled.error().cause() != nullptr, c.has_cause) << pulled.error().chain();
        // The fetch ran; the branch and the working tree stayed as they were.
        EXPECT_EQ(rev_parse(r.work(), "refs/remotes/origin/main"), server_main);
        EXPECT_EQ(rev_parse(r.work(), "HEAD"), head_before);
        EXPECT_EQ(git(r.work(), {"rev-parse", "--symbolic-full-name", "HEAD"}), head_ref_before);
        EXPECT_EQ(read_file(r.work() / c.kept_file), c.kept_content);
    }
}

TEST_F(RemoteOpsTest, PullReportsAFailedFetch)
{
    LocalRemote r;
    // Deleting the server repository makes the fetch inside pull fail. The error's message names
    // the git command that failed, and the transport's failure becomes its cause.
    fs::remove_all(r.bare());
    auto pulled = pull(r.path(), std::nullopt);
    ASSERT_TRUE(pulled.is_error());
    EXPECT_EQ(pulled.error().message(), "git fetch origin");
    EXPECT_NE(pulled.error().cause(), nullptr);
}

TEST_F(RemoteOpsTest, PushCreatesTheBranchWithoutSettingAnUpstream)
{
    LocalRemote r;
    git(r.work(), {"checkout", "-q", "-b", "feature"});
    commit_file(r.work(), "f.txt", "feature\n", "feature work");
    std::string const feature = rev_parse(r.work(), "feature");

    ASSERT_OK(push(r.path(), std::nullopt));
    EXPECT_EQ(rev_parse(r.bare(), "refs/heads/feature"), feature);
    EXPECT_EQ(rev_parse(r.work(), "refs/remotes/origin/feature"), feature);
    // git config --get-regexp exits with status 1 when nothing matches, so the check runs through
    // run_command and looks only at the output. Empty output means no branch.feature.* keys exist,
    // so push set no upstream.
    auto upstream = testing::run_command(
        {"git", "-C", r.path(), "config", "--get-regexp", "^branch\\.feature\\."});
    EXPECT_EQ(upstream.out, "");

    // A later commit on the same branch is a fast-forward for the server.
    commit_file(r.work(), "f.txt", "feature 2\n", "more feature work");
    // Naming "origin" explicitly takes the requested-remote path; success shows that the second
    // push is a plain fast-forward.
    ASSERT_OK(push(r.path(), "origin"));
    EXPECT_EQ(rev_parse(r.bare(), "refs/heads/feature"), rev_parse(r.work(), "feature"));
}

TEST_F(RemoteOpsTest, PushRefusals)
{
    struct Case {
        char const* name;
        std::function<void(LocalRemote const&)> prepare;
        std::optional<std::string_view> requested;
        char const* message;
        // Start of the cause's text; nullptr when the error has no cause.
        char const* cause_prefix;
    };
    Case const cases[] = {
        {"detached HEAD",
         [](LocalRemote const& r) {
             git(r.work(), {"checkout", "-q", "--detach"});
         },
         std::nullopt, "not on a branch — cannot push", nullptr},
        // Without "+" in the refspec the server's newer commit is never overwritten.
        {"server has commits the branch lacks",
         [](LocalRemote const& r) {
             // The server and the clone each gain a commit the other lacks, so updating main would
             // drop the server's commit. The empty cause_prefix requires a cause with any text.
             r.advance_server();
             commit_file(r.work(), "local.txt", "mine\n", "local work");
         },
         std::nullopt, "git push origin main", ""},
        // The server cannot update the reference and reports it as refused.
        {"server refuses the reference",
         [](LocalRemote const& r) {
             commit_file(r.work(), "local.txt", "mine\n", "local work");
             // Git takes a ref's lock by creating its ".lock" file, so a file already at that name
             // keeps the server from updating refs/heads/main.
             write_file(r.bare() / "refs/heads/main.lock", "");
         },
         std::nullopt, "git push origin main", "remote rejected refs/heads/main: "},
        {"no remotes",
         [](LocalRemote const& r) {
             git(r.work(), {"remote", "remove", "origin"});
             commit_file(r.work(), "local.txt", "mine\n", "local work");
         },
         std::nullopt, "no remotes configured", nullptr},
        {"unknown remote requested", [](LocalRemote const&) {}, "nope", "no remote named nope",
         nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LocalRemote r;
        c.prepare(r);
        std::string const server_before = rev_parse(r.bare(), "main");

        auto pushed = push(r.path(), c.requested);
        ASSERT_TRUE(pushed.is_error());
        EXPECT_EQ(pushed.error().message(), c.message);
        if (c.cause_prefix) {
            ASSERT_NE(pushed.error().cause(), nullptr);
            // rfind(prefix, 0) can only match at position 0, so this is a starts-with test on the
            // cause's message.
            EXPECT_EQ(pushed.error().cause()->message().rfind(c.cause_prefix, 0), 0u)
                << pushed.error().chain();
        } else {
            EXPECT_EQ(pushed.error().cause(), nullptr) << pushed.error().chain();
        }
        // Every refusal leaves the server's main where it was before the push.
        EXPECT_EQ(rev_parse(r.bare(), "main"), server_before);
    }
}

TEST_F(RemoteOpsTest, EveryOperationNamesAMissingRepository)
{
    TempDir empty;
    // All three operations are expected to fail the same way, with the folder they were given
    // named in the message.
    std::string const expected = "no git repository at or above " + empty.str();
    auto fetched = fetch(empty.str(), std::nullopt);
    ASSERT_TRUE(fetched.is_error());
    EXPECT_EQ(fetched.error().message(), expected);
    auto pulled = pull(empty.str(), std::nullopt);
    ASSERT_TRUE(pulled.is_error());
    EXPECT_EQ(pulled.error().message(), expected);
    auto pushed = push(empty.str(), std::nullopt);
    ASSERT_TRUE(pushed.is_error());
    EXPECT_EQ(pushed.error().message(), expected);
}

// A transport for "probe://" URLs that records what the transport context holds when
// libgit2 asks for it, then fails the way our transports do.
struct ProbeSighting {
    // The number of times libgit2 asked probe_factory for a transport.
    int calls = 0;
    // The value of probe.marker in the configuration snapshot, or empty when the key is absent.
    std::string marker;
    // The error chain seen when no repository context was present, or empty.
    std::string context_error;
};

ProbeSighting& probe_sighting()
{
    // A function-local static is one record shared by the transport factory and the test. The test
    // clears it by assigning {} before each operation it observes.
    static ProbeSighting sighting;
    return sighting;
}

// Matches libgit2's transport factory signature but never builds a transport. It leaves the output
// pointer alone and always returns the value of set_transport_error, so the network operation
// fails with the error it records.
int probe_factory(git_transport**, git_remote*, void*) noexcept
{
    auto& sighting = probe_sighting();
    ++sighting.calls;
    // The snapshot is an error outside a fetch, pull or push, as the end of the test checks.
    auto config = TransportContext::config_snapshot();
    if (config.is_error()) {
        sighting.context_error = config.error().chain();
        return set_transport_error(config.error());
    }
    git_buf value = GIT_BUF_INIT;
    // The lookup returns 0 only when the key exists; otherwise marker stays empty, which the
    // expectations would catch.
    if (git_config_get_string_buf(&value, config.value().get(), "probe.marker") == 0)
        sighting.marker = value.ptr;
    // The buffer is released on every path, including a failed lookup that left it at
    // GIT_BUF_INIT.
    git_buf_dispose(&value);
    // This text is what shows up as the cause under "git fetch origin" and "git push origin main".
    return set_transport_error(Error("probe reached"));
}

TEST_F(RemoteOpsTest, NetworkWorkRunsInsideTheRepositoryContext)
{
    // The static registers the "probe" scheme once per process, even if the test body runs again;
    // a second registration of the same scheme would fail.
    static bool const registered = git_transport_register("probe", probe_factory, nullptr) == 0;
    ASSERT_TRUE(registered);
    LocalRemote r;
    git(r.work(), {"remote", "set-url", "origin", "probe://example/repo"});
    // The marker lives only in the working repository's configuration. Finding it in the factory
    // shows that the snapshot is taken from that repository.
    git(r.work(), {"config", "probe.marker", "from work"});

    probe_sighting() = {};
    auto fetched = fetch(r.path(), std::nullopt);
    ASSERT_TRUE(fetched.is_error());
    EXPECT_EQ(fetched.error().chain(), "git fetch origin: probe reached");
    // One fetch asks for exactly one transport.
    EXPECT_EQ(probe_sighting().calls, 1);
    EXPECT_EQ(probe_sighting().marker, "from work");
    EXPECT_EQ(probe_sighting().context_error, "");

    probe_sighting() = {};
    auto pushed = push(r.path(), std::nullopt);
    ASSERT_TRUE(pushed.is_error());
    EXPECT_EQ(pushed.error().chain(), "git push origin main: probe reached");
    EXPECT_EQ(probe_sighting().marker, "from work");

    // The context is left empty again after the failures.
    auto after = TransportContext::config_snapshot();
    ASSERT_TRUE(after.is_error());
    EXPECT_EQ(after.error().chain(), "network operation has no repository context");

    // Outside an operation libgit2 reaching the transport finds no context.
    probe_sighting() = {};
    // A fetch made straight through libgit2, not through fetch(), runs without the context that
    // fetch() sets up around its network work.
    auto repo = open_repository(r.path());
    ASSERT_OK(repo);
    git_remote* raw = nullptr;
    ASSERT_EQ(git_remote_lookup(&raw, repo.value().get(), "origin"), 0);
    RemotePtr remote(raw);
    EXPECT_LT(git_remote_fetch(remote.get(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(probe_sighting().context_error, "network operation has no repository context");
}

} // namespace
} // namespace git_client
