// labels: ssh network
// Fetch and push through libgit2 with our SSH transport against a real sshd on loopback,
// authenticated by a real ssh-agent and trusted through known_hosts, checked with the git CLI.
#include "transport/ssh_transport.h"

#include "git2/git2.h"
#include "tests/support/fifo.h"
#include "tests/support/repository_fixtures.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_support.h"
#include "tests/transport/remote_run.h"
#include "transport/ssh_session.h"
#include "transport/transport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace git_client {
namespace {

using testing::ClientKey;
using testing::commit_file;
using testing::git;
using testing::HostKeyType;
using testing::ScopedEnvironment;
using testing::SshAgent;
using testing::SshServer;
using testing::TempDir;
using testing::trimmed;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shortens the limits of new SSH connections until the object goes.
class ScopedSshLimits {
  public:
    // Keeps the limits in force at construction in m_shipped and hands the callable a separate
    // copy to edit by reference before installing it. The destructor can therefore put back
    // exactly what was there. For example, GivesUpOnAServerThatNeverAnswers sets only connect to
    // 1s and leaves every other limit as it was.
    template<typename Change> explicit ScopedSshLimits(Change change) : m_shipped(ssh_limits())
    {
        SshLimits limits = m_shipped;
        change(limits);
        set_ssh_limits(limits);
    }
    // Restores the saved limits when the object leaves scope, even if a gtest ASSERT returned
    // early from the test body.
    ~ScopedSshLimits() { set_ssh_limits(m_shipped); }

  private:
    SshLimits m_shipped;
};

// Selects whether run_remote calls fetch_branches or push_main.
enum class Direction { Fetch, Push };

// Runs a fetch or push of "main" from `repo_path` to `url` the way remote operations do:
// inside the repository's transport context. Returns "" or libgit2's error message.
std::string run_remote(fs::path const& repo_path, std::string const& url, Direction direction)
{
    // A failure to open the remote comes back as a message string, the same way a failed transfer
    // does, so every caller compares one string.
    auto opened = testing::open_remote(repo_path, url, testing::RemoteBy::Url);
    if (opened.is_error())
        return opened.error().message();
    git_remote* remote = opened.value().remote.get();

    // The guard places the repository's configuration in this thread's transport context and must
    // be entered before the fetch or push. transport_test shows that a fetch outside such a
    // context fails with "network operation has no repository context".
    auto guard = TransportContext::enter(opened.value().config.get());
    // A fetch leaves this empty. push_main may fill it with a per-ref refusal, which is returned
    // only when the call itself did not fail.
    std::string refused;
    int rc = direction == Direction::Fetch ? testing::fetch_branches(remote, "origin")
                                           : testing::push_main(remote, refused);
    // A negative code is a libgit2 failure. git_error_for turns it into the message that the tests
    // compare against.
    if (rc < 0)
        return git_error_for(rc).message();
    return refused;
}

class SshTransportTest : public ::testing::Test {
  protected:
    // Runs once for the suite, before any test. Every fetch and push below depends on the
    // transports being registered here.
    static void SetUpTestSuite()
    {
        testing::isolate_git_configuration();
        ASSERT_OK(register_transports());
    }

    // The served repository gets one commit; returns its id.
    std::string seed_server()
    {
        // The commit is made in a throwaway work tree and pushed with the git CLI straight to the
        // served repository's path, not over SSH. Seeding therefore works even when the transport
        // under test does not.
        TempDir work;
        testing::init_repository(work.path());
        std::string id = commit_file(work.path(), "README", "hello\n", "add README");
        git(work.path(), {"push", "-q", m_server->repository().string(), "main"});
        return id;
    }

    std::string server_main()
    {
        // Reads the server's main with the git CLI, so push results are checked without going
        // through libgit2.
        return trimmed(git(m_server->repository(), {"rev-parse", "main"}));
    }

    // Fetches `url` into a new repository; returns the error message or "".
    std::string fetch_into_new_repository(std::string const& url, TempDir const& local)
    {
        // Each call starts from a new repository, so refs fetched in one case cannot satisfy the
        // check of another.
        testing::init_repository(local.path());
        return run_remote(local.path(), url, Direction::Fetch);
    }

    // Makes the server anew with other options (and points the environment at it).
    void restart(testing::SshServerOptions options)
    {
        // Drops both environment overrides and the old server before the new server is built. HOME
        // and SSH_AUTH_SOCK are then set to the new server's home and agent socket, which is where
        // later fetches find ~/.ssh/known_hosts and the agent.
        m_home.reset();
        m_agent_socket.reset();
        m_server.reset();
        m_server = std::make_unique<SshServer>(std::move(options));
        m_home.emplace("HOME", m_server->home().string());
        m_agent_socket.emplace("SSH_AUTH_SOCK", m_server->agent_socket().string());
    }

    SshServer& server() { return *m_server; }

    // A known-hosts entry for `name` holding a new ed25519 key that is not the server's.
    std::string other_ed25519_line(std::string const& name)
    {
        TempDir other_key;
        // -q keeps ssh-keygen quiet and -N "" gives the key no passphrase, so the command needs no
        // input.
        auto made = testing::run_command({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                                          (other_key.path() / "key").string()});
        // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in
        // functions returning void, and this helper returns a string.
        EXPECT_EQ(made.status, 0) << made.err;
        std::string const other_public = testing::read_file(other_key.path() / "key.pub");
        // A .pub line reads "type key comment". Cutting at the last space drops the comment and
        // leaves "name type key", the form of a known_hosts entry.
        return name + " " + other_public.substr(0, other_public.rfind(' '));
    }

    // Whether any SSH client got past the version exchange (the fixture's own readiness
    // probes never do).
    bool any_client_got_in()
    {
        std::string const log = m_server->log();
        // Either marker counts. A client that was refused during authentication is caught as well
        // as one that logged in.
        return log.find("[preauth]") != std::string::npos ||
               log.find("Accepted publickey") != std::string::npos;
    }

    // Declared before the environment overrides because their initialisers read this server's home
    // and agent socket, and members are initialised in declaration order.
    std::unique_ptr<SshServer> m_server = std::make_unique<SshServer>();
    // Optional so that restart can drop the override and make it again around a new server.
    std::optional<ScopedEnvironment> m_home{std::in_place, "HOME", m_server->home().string()};
    std::optional<ScopedEnvironment> m_agent_socket{std::in_place, "SSH_AUTH_SOCK",
                                                    m_server->agent_socket().string()};
    // Both variables are unset for every test. Otherwise a custom command from the environment
    // would trigger the refusal that RefusesCustomSshCommandsBeforeConnecting expects only in its
    // own rows.
    ScopedEnvironment m_no_ssh_command{"GIT_SSH_COMMAND", std::nullopt};
    ScopedEnvironment m_no_ssh{"GIT_SSH", std::nullopt};
};

TEST_F(SshTransportTest, FetchesThroughEveryRemoteForm)
{
    std::string const id = seed_server();
    std::string const ssh_url = server().ssh_url();
    // "localhost" has to be resolved first.
    std::string const localhost = "[localhost]:" + std::to_string(server().port());
    // Appended rather than rewritten, so the entries the other URLs rely on stay in the file.
    write_file(server().known_hosts_path(),
               testing::read_file(server().known_hosts_path()) +
                   server().known_hosts_line(HostKeyType::Ed25519, localhost) + "\n");
    std::string const urls[] = {
        ssh_url,
        "git+ssh://" + ssh_url.substr(6),
        "ssh+git://" + ssh_url.substr(6),
        server().scp_url(),
        "ssh://" + server().user() + "@localhost:" + std::to_string(server().port()) +
            server().repository().string(),
    };
    // Each URL gets its own repository. On failure the sshd log is printed to show how the server
    // saw the attempt.
    for (auto const& url : urls) {
        TempDir local;
        ASSERT_EQ(fetch_into_new_repository(url, local), "") << url << "\n" << server().log();
        EXPECT_EQ(trimmed(git(local.path(), {"rev-parse", "refs/remotes/origin/main"})), id) << url;
    }
}

TEST_F(SshTransportTest, PushesThroughUrlAndScpLikeRemotes)
{
    seed_server();
    TempDir local;
    ASSERT_EQ(fetch_into_new_repository(server().ssh_url(), local), "");
    // Moves the current branch to the fetched commit, so the commits made below build on the
    // server's history.
    git(local.path(), {"reset", "-q", "--hard", "refs/remotes/origin/main"});
    for (auto const& url : {server().ssh_url(), server().scp_url()}) {
        // Random text that compresses badly, so the pack spans more than one channel window.
        std::string content(2 * 1024 * 1024, ' ');
        // Seeded from the URL's hash, so the two pushes carry different data and the second one
        // has new objects to send.
        uint64_t state = std::hash<std::string>()(url);
        for (char& c : content) {
            // One step of a 64-bit linear congruential sequence. Unsigned overflow wraps modulo
            // 2^64 by the language's rules.
            state = state * 6364136223846793005u + 1442695040888963407u;
            // state >> 58 keeps the top six bits, a value from 0 to 63, which indexes the 64
            // characters of the string. For example, top bits 000001 pick 'B'.
            c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[state >> 58];
        }
        // 2 * 1024 * 1024 gives 2,097,152 characters per push.
        std::string const id = commit_file(local.path(), "data.txt", content, "add data.txt");
        ASSERT_EQ(run_remote(local.path(), url, Direction::Push), "") << url << "\n"
                                                                      << server().log();
        // Checked on the server with the git CLI, not through the pushing client.
        EXPECT_EQ(server_main(), id) << url;
    }
}

TEST_F(SshTransportTest, ARejectedPushLeavesTheServerAsItWas)
{
    std::string const before = seed_server();
    TempDir local;
    ASSERT_EQ(fetch_into_new_repository(server().ssh_url(), local), "");
    git(local.path(), {"reset", "-q", "--hard", "refs/remotes/origin/main"});
    commit_file(local.path(), "more.txt", "more\n", "add more.txt");
    // The hook writes to stderr and exits with status 1, so the server declines the update of
    // main.
    server().set_pre_receive_hook("echo 'pushes are closed' >&2\nexit 1");
    EXPECT_EQ(run_remote(local.path(), server().ssh_url(), Direction::Push),
              "refs/heads/main: pre-receive hook declined");
    // main on the server is still the seeded commit, so the declined push changed nothing there.
    EXPECT_EQ(server_main(), before);
}

TEST_F(SshTransportTest, RefusesCustomSshCommandsBeforeConnecting)
{
    seed_server();
    // Each row sets exactly one of the three sources. nullopt leaves a source unset, and an empty
    // string sets it to empty, which is refused just the same.
    struct RefusalCase {
        char const* name;
        std::optional<std::string> core_ssh_command;
        std::optional<std::string> git_ssh_command;
        std::optional<std::string> git_ssh;
    };
    RefusalCase const cases[] = {
        {"core.sshCommand", "ssh -v", std::nullopt, std::nullopt},
        {"empty core.sshCommand", "", std::nullopt, std::nullopt},
        {"GIT_SSH_COMMAND", std::nullopt, "ssh -v", std::nullopt},
        {"empty GIT_SSH_COMMAND", std::nullopt, "", std::nullopt},
        {"GIT_SSH", std::nullopt, std::nullopt, "/usr/bin/ssh"},
        {"empty GIT_SSH", std::nullopt, std::nullopt, ""},
    };
    for (auto const& row : cases) {
        TempDir local;
        testing::init_repository(local.path());
        // Written to this row's own repository configuration, so it affects only this row's
        // fetches.
        if (row.core_ssh_command)
            git(local.path(), {"config", "core.sshCommand", *row.core_ssh_command});
        // Both variables are set on every row. With nullopt a variable is unset, so only the row's
        // own source is present during its fetches.
        ScopedEnvironment ssh_command("GIT_SSH_COMMAND", row.git_ssh_command);
        ScopedEnvironment ssh("GIT_SSH", row.git_ssh);
        for (auto const& url : {server().ssh_url(), server().scp_url()}) {
            EXPECT_EQ(run_remote(local.path(), url, Direction::Fetch),
                      "custom SSH commands are unsupported by the built-in SSH transport")
                << row.name << " " << url;
        }
    }
    // Checked once after all rows: every refusal has to happen before any SSH client gets past the
    // version exchange.
    EXPECT_FALSE(any_client_got_in()) << server().log();
}

TEST_F(SshTransportTest, AuthenticatesWithAgentIdentitiesOnly)
{
    std::string const id = seed_server();
    // Key files in ~/.ssh must never be used: only the agent may authenticate.
    fs::copy_file(testing::client_key_file(ClientKey::Authorised),
                  server().home() / ".ssh" / "id_ed25519");
    fs::copy_file(testing::client_key_file(ClientKey::Authorised).string() + ".pub",
                  server().home() / ".ssh" / "id_ed25519.pub");

    // socket_set false leaves SSH_AUTH_SOCK unset. socket_exists false points it at the agent's
    // socket path with ".missing" appended, where nothing listens.
    struct AgentCase {
        char const* name;
        std::vector<ClientKey> keys;
        bool socket_set;
        bool socket_exists;
        std::string expected;
    };
    // The first row lists the unauthorised key first, so its success shows the transport moves on
    // to the agent's next identity. The empty-agent and unauthorised-only rows share one message.
    AgentCase const cases[] = {
        {"second identity accepted",
         {ClientKey::Unauthorised, ClientKey::Authorised},
         true,
         true,
         ""},
        {"empty agent", {}, true, true, "SSH: SSH agent has no accepted public-key identity"},
        {"no accepted identity",
         {ClientKey::Unauthorised},
         true,
         true,
         "SSH: SSH agent has no accepted public-key identity"},
        {"SSH_AUTH_SOCK unset",
         {ClientKey::Authorised},
         false,
         true,
         "SSH: cannot connect to SSH agent"},
        {"no agent at SSH_AUTH_SOCK",
         {ClientKey::Authorised},
         true,
         false,
         "SSH: cannot connect to SSH agent"},
    };
    for (auto const& row : cases) {
        // Each row gets a fresh agent holding exactly the row's keys, and its socket replaces the
        // fixture's SSH_AUTH_SOCK for that row only.
        SshAgent agent(row.keys);
        std::optional<std::string> socket;
        if (row.socket_set)
            socket =
                row.socket_exists ? agent.socket().string() : agent.socket().string() + ".missing";
        ScopedEnvironment agent_socket("SSH_AUTH_SOCK", socket);
        TempDir local;
        // The key files copied into ~/.ssh hold the authorised key. The failing rows would
        // therefore succeed if those files were read.
        EXPECT_EQ(fetch_into_new_repository(server().ssh_url(), local), row.expected) << row.name;
        if (row.expected.empty()) {
            EXPECT_EQ(trimmed(git(local.path(), {"rev-parse", "refs/remotes/origin/main"})), id)
                << row.name;
        }
    }
}

TEST_F(SshTransportTest, LogsInAsTheConfiguredUserWhenTheRemoteNamesNone)
{
    std::string const id = seed_server();
    // The URL names no user, so the login name has to come from credential.username or $USER.
    std::string const url =
        "ssh://127.0.0.1:" + std::to_string(server().port()) + server().repository().string();
    struct UserCase {
        char const* name;
        std::optional<std::string> configured;
        std::string user_variable;
        std::string expected;
    };
    // The first two rows set $USER to a name that is not the server's user, so only
    // credential.username can make a login succeed. Without it, the fetch ends with the
    // no-accepted-identity message.
    UserCase const cases[] = {
        {"nothing configured", std::nullopt, "no-such-user-here",
         "SSH: SSH agent has no accepted public-key identity"},
        {"credential.username", server().user(), "no-such-user-here", ""},
        // A configured name that is not text cannot be read, so $USER is used.
        {"unreadable credential.username", "caf\xe9", server().user(), ""},
    };
    for (auto const& row : cases) {
        ScopedEnvironment user("USER", row.user_variable);
        TempDir local;
        testing::init_repository(local.path());
        if (row.configured)
            git(local.path(), {"config", "credential.username", *row.configured});
        EXPECT_EQ(run_remote(local.path(), url, Direction::Fetch), row.expected) << row.name;
        if (row.expected.empty()) {
            EXPECT_EQ(trimmed(git(local.path(), {"rev-parse", "refs/remotes/origin/main"})), id)
                << row.name;
        }
    }
}

TEST_F(SshTransportTest, RefusesHostsTheKnownHostsFileDoesNotVouchFor)
{
    seed_server();
    // A server on a non-default port is named "[host]:port" in known_hosts. The "port 22 name" row
    // shows that a bare host entry does not vouch for this port.
    std::string const name = "[127.0.0.1]:" + std::to_string(server().port());
    std::string const ed25519_line = server().known_hosts_line(HostKeyType::Ed25519, name);
    std::string const changed_line = other_ed25519_line(name);

    struct TrustCase {
        char const* name;
        std::optional<std::string> known_hosts;
        std::string expected;
    };
    TrustCase const cases[] = {
        {"missing file", std::nullopt,
         "SSH: cannot read ~/.ssh/known_hosts; trust the server explicitly first"},
        {"empty file", "",
         "SSH: unknown SSH host key; verify and add it to ~/.ssh/known_hosts first"},
        {"port 22 name", server().known_hosts_line(HostKeyType::Ed25519, "127.0.0.1") + "\n",
         "SSH: unknown SSH host key; verify and add it to ~/.ssh/known_hosts first"},
        {"changed key", "# this server\n" + changed_line + "\n", "SSH: Key changed, line 2"},
        {"old key before the current one", changed_line + "\n" + ed25519_line + "\n",
         "SSH: Key changed, line 1"},
        {"revoked key",
         ed25519_line + "\n@revoked * " + ed25519_line.substr(name.size() + 1) + "\n",
         "SSH: SSH host key is explicitly revoked"},
    };
    for (auto const& row : cases) {
        // Removed before each row. A row whose known_hosts is nullopt leaves the file absent,
        // which gives the "cannot read" message.
        fs::remove(server().known_hosts_path());
        if (row.known_hosts)
            write_file(server().known_hosts_path(), *row.known_hosts);
        TempDir local;
        EXPECT_EQ(fetch_into_new_repository(server().ssh_url(), local), row.expected) << row.name;
        // Nothing is ever written to the file.
        if (row.known_hosts) {
            EXPECT_EQ(testing::read_file(server().known_hosts_path()), *row.known_hosts)
                << row.name;
        } else {
            EXPECT_FALSE(fs::exists(server().known_hosts_path())) << row.name;
        }
    }
    // No row may reach a login. Each rejection comes before sshd accepts a public key.
    EXPECT_EQ(server().log().find("Accepted publickey"), std::string::npos) << server().log();
}

// The first entry of the server's algorithm decides: the current key listed before an old one
// is trusted, as OpenSSH trusts it.
TEST_F(SshTransportTest, TrustsTheCurrentKeyListedBeforeAnOldOne)
{
    std::string const id = seed_server();
    std::string const name = "[127.0.0.1]:" + std::to_string(server().port());
    write_file(server().known_hosts_path(),
               "# this server\n" + server().known_hosts_line(HostKeyType::Ed25519, name) + "\n" +
                   other_ed25519_line(name) + "\n");
    TempDir local;
    ASSERT_EQ(fetch_into_new_repository(server().ssh_url(), local), "");
    EXPECT_EQ(trimmed(git(local.path(), {"rev-parse", "refs/remotes/origin/main"})), id);
}

// A FIFO as ~/.ssh/known_hosts ends the connection attempt with the unreadable message at
// once instead of leaving the remote operation waiting for a writer forever.
TEST_F(SshTransportTest, AKnownHostsFifoIsRefusedWithoutWaiting)
{
    seed_server();
    // The regular file is removed first so the FIFO can be created at the same path.
    fs::remove(server().known_hosts_path());
    testing::FifoInPlaceOfFile fifo(server().known_hosts_path());
    TempDir local;
    EXPECT_EQ(fetch_into_new_repository(server().ssh_url(), local),
              "SSH: cannot read ~/.ssh/known_hosts; trust the server explicitly first");
}

TEST_F(SshTransportTest, TrustsEntriesHashedBySshKeygen)
{
    std::string const id = seed_server();
    // ssh-keygen -H rewrites the file in place with every host name hashed.
    auto hashed =
        testing::run_command({"ssh-keygen", "-H", "-f", server().known_hosts_path().string()});
    ASSERT_EQ(hashed.status, 0) << hashed.err;
    std::string const text = testing::read_file(server().known_hosts_path());
    ASSERT_TRUE(text.starts_with("|1|")) << text;
    ASSERT_EQ(text.find("127.0.0.1"), std::string::npos) << text;

    TempDir local;
    ASSERT_EQ(fetch_into_new_repository(server().ssh_url(), local), "");
    EXPECT_EQ(trimmed(git(local.path(), {"rev-parse", "refs/remotes/origin/main"})), id);

    // The same server on another port is another name, which the hashed entries do not match.
    std::string const other_port = "[127.0.0.1]:" + std::to_string(server().port() + 1);
    write_file(server().known_hosts_path(),
               server().known_hosts_line(HostKeyType::Ed25519, other_port) + "\n");
    // Hashed again, so the refusal shows that a hashed entry for another port does not match, not
    // merely that an unhashed one does not.
    ASSERT_EQ(testing::run_command({"ssh-keygen", "-H", "-f", server().known_hosts_path().string()})
                  .status,
              0);
    TempDir refused;
    EXPECT_EQ(fetch_into_new_repository(server().ssh_url(), refused),
              "SSH: unknown SSH host key; verify and add it to ~/.ssh/known_hosts first");
}

// The host key algorithms keep the SSH library's order, whatever the known-hosts file holds: a
// server that offers ed25519 presents it, and an entry of another algorithm does not vouch for it.
TEST_F(SshTransportTest, TheServerIsJudgedOnTheKeyItPresents)
{
    struct AlgorithmCase {
        char const* name;
        std::vector<HostKeyType> server_keys;
        HostKeyType known;
        std::string expected;
    };
    // In row one the server offers ed25519 and only the ECDSA key is known, so the fetch is
    // refused. Row three lists ECDSA first in the server options and still succeeds with the
    // ed25519 entry, so the order given to the server does not decide which key is presented.
    AlgorithmCase const cases[] = {
        {"ed25519 offered, ECDSA known",
         {HostKeyType::Ed25519, HostKeyType::Ecdsa},
         HostKeyType::Ecdsa,
         "SSH: unknown SSH host key; verify and add it to ~/.ssh/known_hosts first"},
        {"ECDSA only, ECDSA known", {HostKeyType::Ecdsa}, HostKeyType::Ecdsa, ""},
        {"ed25519 offered, ed25519 known",
         {HostKeyType::Ecdsa, HostKeyType::Ed25519},
         HostKeyType::Ed25519,
         ""},
    };
    for (auto const& row : cases) {
        // A new server per row, because its host keys are fixed when it starts. seed_server then
        // gives the new repository its commit.
        restart({.host_keys = row.server_keys});
        seed_server();
        std::string const name = "[127.0.0.1]:" + std::to_string(server().port());
        // Overwritten with a single entry, so only the row's known algorithm can vouch for the
        // server.
        write_file(server().known_hosts_path(), server().known_hosts_line(row.known, name) + "\n");
        TempDir local;
        EXPECT_EQ(fetch_into_new_repository(server().ssh_url(), local), row.expected)
            << row.name << "\n"
            << server().log();
    }
}

TEST_F(SshTransportTest, ReportsHowTheRemoteCommandEnded)
{
    seed_server();
    struct CommandCase {
        char const* command;
        std::string expected;
    };
    // A command that exits carries a status, which appears as a number in the message. A shell
    // killed by a signal does not, and gets the rejected-or-terminated message.
    CommandCase const cases[] = {
        {"echo 'fatal: not allowed here' >&2; exit 128",
         "remote Git command exited with status 128"},
        {"exit 3", "remote Git command exited with status 3"},
        {"kill -KILL $$", "remote rejected or terminated the Git command"},
    };
    for (auto const& row : cases) {
        // The forced command runs in place of the Git command the client asks for, so the fetch
        // only sees how this shell ended.
        server().set_forced_command(row.command);
        TempDir local;
        EXPECT_EQ(fetch_into_new_repository(server().ssh_url(), local), row.expected)
            << row.command;
    }
}

TEST_F(SshTransportTest, GivesUpOnAServerThatNeverAnswers)
{
    seed_server();
    // With connect at 1s the timeouts below end quickly. The shortened limit stays in force until
    // the end of the test, covering the agent case as well.
    ScopedSshLimits limits([](SshLimits& shortened) { shortened.connect = 1s; });
    // Accepts connections and never answers, so the attempt can only end by the connect limit.
    testing::SilentListener silent_server;
    TempDir local;
    std::string const url = "ssh://" + server().user() +
                            "@127.0.0.1:" + std::to_string(silent_server.port()) + "/repo.git";
    // The URL points at the silent listener's port, not at sshd.
    EXPECT_EQ(fetch_into_new_repository(url, local),
              "SSH: SSH connection or authentication timed out");

    // An agent that takes the connection and never answers bounds authentication the same way.
    TempDir agent_dir;
    // This time the URL is the working server's, so the only party that never answers is the agent
    // behind SSH_AUTH_SOCK.
    testing::SilentListener silent_agent(agent_dir.path() / "agent.sock");
    ScopedEnvironment agent_socket("SSH_AUTH_SOCK", (agent_dir.path() / "agent.sock").string());
    TempDir other_local;
    EXPECT_EQ(fetch_into_new_repository(server().ssh_url(), other_local),
              "SSH: SSH connection or authentication timed out");
}

TEST_F(SshTransportTest, ConnectionErrorsCarryTheSshPrefix)
{
    TempDir local;
    // Nothing listens on port 1 of loopback.
    std::string const message =
        fetch_into_new_repository("ssh://" + server().user() + "@127.0.0.1:1/repo.git", local);
    // The message carries the host, the port and the system's reason after the "SSH: " prefix.
    EXPECT_EQ(message, "SSH: cannot connect to 127.0.0.1 port 1: Connection refused");
}

} // namespace
} // namespace git_client
