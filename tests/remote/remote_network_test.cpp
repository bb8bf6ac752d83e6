// labels: remote network
// Fetch, pull and push end to end through our own transports, against real servers on
// loopback: sshd with an agent, and git http-backend behind lighttpd over HTTP and HTTPS.
#include "git/remote_ops.h"
#include "remote/remote_job.h"

#include "tests/remote/fake_remote_host.h"
#include "tests/remote/remote_repos.h"
#include "tests/support/http_server.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_support.h"

#include <memory>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::commit_file;
using testing::git;
using testing::GitHttpServer;
using testing::read_file;
using testing::rev_parse;
using testing::ScopedEnvironment;
using testing::SshServer;
using testing::TempDir;
using testing::write_file;

// Selects how SetUp builds the bare repository and the URL that the clone's origin points at;
// HttpsWithLogin also adds basic access on the server and a credential helper in the clone.
enum class Transport : uint8_t {
    Ssh = 0,
    Http = 1,
    Https = 2,
    HttpsWithLogin = 3,
};

// Gives each parameter a readable suffix in the test names, so a case runs as, for example,
// Transports/RemoteNetworkTest.FetchThenPullFastForwards/Https.
std::string transport_name(::testing::TestParamInfo<Transport> const& info)
{
    switch (info.param) {
    case Transport::Ssh:
        return "Ssh";
    case Transport::Http:
        return "Http";
    case Transport::Https:
        return "Https";
    case Transport::HttpsWithLogin:
        return "HttpsWithLogin";
    }
    // Reached only for a value outside the four enumerators; it keeps every path returning a name.
    return "Unknown";
}

// The network waits have their own limits; this only guards against a hang.
constexpr int network_max_ticks = 300'000;

// Servers are started once for the whole test program; every test gets its own repository.
class RemoteNetworkTest : public ::testing::TestWithParam<Transport> {
  protected:
    // Git configuration is isolated before the servers start, and both servers are made once and
    // shared by every test and every transport.
    static void SetUpTestSuite()
    {
        testing::isolate_git_configuration();
        s_ssh = std::make_unique<SshServer>();
        s_http = std::make_unique<GitHttpServer>();
    }
    // Resetting the pointers stops both servers once the last test of the suite has run.
    static void TearDownTestSuite()
    {
        s_ssh.reset();
        s_http.reset();
    }

    void SetUp() override
    {
        // The SSH transport reads known hosts under $HOME and asks the agent for keys.
        m_home.emplace("HOME", s_ssh->home().string());
        m_agent.emplace("SSH_AUTH_SOCK", s_ssh->agent_socket().string());

        // The HTTP server is shared by all tests, so each test needs a repository name of its own,
        // e.g. repo-1.git, then repo-2.git.
        static int serial = 0;
        std::string const name = "repo-" + std::to_string(++serial) + ".git";
        fs::path bare;
        std::string url;
        switch (GetParam()) {
        case Transport::Ssh:
            // Over SSH the bare repository sits in this test's own temporary folder and is reached
            // by path through sshd; the HTTP cases have the shared server create it.
            bare = m_dir.path() / name;
            url = s_ssh->ssh_url(bare);
            break;
        case Transport::Http:
            bare = s_http->create_bare_repository(name);
            url = s_http->url(name, GitHttpServer::Scheme::Http);
            break;
        case Transport::Https:
            bare = s_http->create_bare_repository(name);
            url = s_http->url(name, GitHttpServer::Scheme::Https);
            break;
        case Transport::HttpsWithLogin:
            bare = s_http->create_bare_repository(name);
            url = s_http->url(name, GitHttpServer::Scheme::Https, GitHttpServer::Access::Basic);
            break;
        }
        // ServerAndClone seeds the bare repository and clones it by local path, and only then
        // points origin at the URL, so only the code under test uses the transport.
        m_repos.emplace(m_dir.path(), bare, url);

        fs::path const w = work();
        // These settings go into the clone's configuration, which must already exist; the CA file
        // lets the client verify the test server's certificate.
        if (GetParam() == Transport::Https || GetParam() == Transport::HttpsWithLogin)
            git(w, {"config", "http.sslCAInfo", GitHttpServer::ca_path().string()});
        if (GetParam() == Transport::HttpsWithLogin) {
            // The leading "!" makes git run the rest as a shell command, and the function prints
            // username= and password= lines in git's credential format.
            git(w, {"config", "credential.helper",
                    "!f() { echo username=" + GitHttpServer::user_name() +
                        "; echo password=" + GitHttpServer::password() + "; }; f"});
        }
    }

    fs::path work() const { return m_repos->work(); }
    fs::path bare() const { return m_repos->bare(); }
    std::string path() const { return work().string(); }

    static inline std::unique_ptr<SshServer> s_ssh;
    static inline std::unique_ptr<GitHttpServer> s_http;
    TempDir m_dir;
    // Emplaced in SetUp; declared after m_dir, so they are destroyed before the temporary folder
    // that holds the clone.
    std::optional<testing::ServerAndClone> m_repos;
    std::optional<ScopedEnvironment> m_home;
    std::optional<ScopedEnvironment> m_agent;
};

TEST_P(RemoteNetworkTest, FetchThenPullFastForwards)
{
    std::string const before = rev_parse(work(), "main");
    std::string const server_main = m_repos->advance_server();
    write_file(work() / "b.txt", "bee, edited locally\n");

    // With no remote given, fetch reports the remote it used, which here is origin.
    auto fetched = fetch(path(), std::nullopt);
    ASSERT_OK(fetched);
    EXPECT_EQ(fetched.value(), "origin");
    EXPECT_EQ(rev_parse(work(), "refs/remotes/origin/main"), server_main);
    EXPECT_EQ(rev_parse(work(), "main"), before);

    ASSERT_OK(pull(path(), std::nullopt));
    EXPECT_EQ(rev_parse(work(), "main"), server_main);
    EXPECT_EQ(git(work(), {"symbolic-ref", "HEAD"}), "refs/heads/main\n");
    EXPECT_EQ(read_file(work() / "a.txt"), "one\ntwo\n");
    EXPECT_EQ(read_file(work() / "c.txt"), "sea\n");
    EXPECT_EQ(read_file(work() / "b.txt"), "bee, edited locally\n");
}

// A first push creates the branch and its tracking ref without setting an upstream. After a
// pre-receive hook that exits 1, a second push through the job path must report the server's
// refusal in full, reload once, and leave the server ref where it was.
TEST_P(RemoteNetworkTest, PushCreatesABranchAndAServerRefusalIsReportedWhole)
{
    git(work(), {"checkout", "-q", "-b", "feature"});
    commit_file(work(), "f.txt", "feature\n", "feature work");
    std::string const pushed = rev_parse(work(), "feature");

    ASSERT_OK(push(path(), std::nullopt));
    EXPECT_EQ(rev_parse(bare(), "refs/heads/feature"), pushed);
    EXPECT_EQ(rev_parse(work(), "refs/remotes/origin/feature"), pushed);
    // git config --get-regexp prints nothing when no key matches, so empty output means the push
    // set no branch.feature.* keys.
    auto upstream = testing::run_command(
        {"git", "-C", path(), "config", "--get-regexp", "^branch\\.feature\\."});
    EXPECT_EQ(upstream.out, "");

    write_file(bare() / "hooks" / "pre-receive",
               "#!/bin/sh\necho 'feature is frozen' >&2\nexit 1\n");
    // Git runs the hook only if it is executable; these bits amount to mode 0755.
    fs::permissions(bare() / "hooks" / "pre-receive",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    commit_file(work(), "f.txt", "feature 2\n", "more feature work");

    // This push goes through the asynchronous job: it is started on the fake host, and ticks run
    // until an outcome, bounded by network_max_ticks.
    testing::FakeRemoteHost app(path());
    ASSERT_OK(start_remote_job(app, RemoteKind::Push, std::nullopt, std::nullopt));
    testing::tick_until_outcome(app, network_max_ticks);
    EXPECT_EQ(app.status,
              "git push origin feature: remote rejected refs/heads/feature: pre-receive hook "
              "declined");
    // The host reloads once even though the push failed.
    EXPECT_EQ(app.reloads, 1);
    EXPECT_EQ(rev_parse(bare(), "refs/heads/feature"), pushed);
}

// Each TEST_P runs four times, once per transport.
INSTANTIATE_TEST_SUITE_P(Transports, RemoteNetworkTest,
                         ::testing::Values(Transport::Ssh, Transport::Http, Transport::Https,
                                           Transport::HttpsWithLogin),
                         transport_name);

} // namespace
} // namespace git_client
