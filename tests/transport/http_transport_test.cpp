// labels: http network
// Clone, fetch and push through libgit2 with our HTTP transport against lighttpd running
// `git http-backend`, checked with the git CLI.
#include "transport/http_transport.h"

#include "git2/git2.h"
#include "tests/support/counting_proxy.h"
#include "tests/support/http_server.h"
#include "tests/support/repository_fixtures.h"
#include "tests/support/test_support.h"
#include "tests/transport/remote_run.h"
#include "transport/transport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace git_client {
namespace {

using testing::git;
using testing::GitHttpServer;
using testing::Outcome;
using testing::outcome_of;
using testing::TempDir;
using testing::trimmed;
using testing::write_file;
namespace fs = std::filesystem;

using Settings = std::vector<std::pair<std::string, std::string>>;

// "http://127.0.0.1:1234/git/x.git" -> "http://alice:secret@127.0.0.1:1234"
std::string store_line(std::string const& url)
{
    size_t host = url.find("://") + 3;
    size_t path = url.find('/', host);
    return url.substr(0, host) + GitHttpServer::user_name() + ":" + GitHttpServer::password() +
           "@" + url.substr(host, path - host) + "\n";
}

class HttpTransportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        testing::isolate_git_configuration();
        ASSERT_OK(register_transports());
        s_server = std::make_unique<GitHttpServer>();
    }
    static void TearDownTestSuite() { s_server.reset(); }

    GitHttpServer& server() { return *s_server; }

    // A served bare repository whose "main" has one commit; returns that commit.
    std::string seed_repository(std::string const& name)
    {
        fs::path bare = server().create_bare_repository(name);
        testing::push_initial_commit(m_dir.path() / ("seed-" + name), bare, {{"a.txt", "one\n"}});
        return trimmed(git(bare, {"rev-parse", "main"}));
    }

    // A configuration file holding `settings`, for operations without a repository yet.
    ConfigPtr standalone_config(Settings const& settings)
    {
        fs::path file = m_dir.path() / ("context-" + std::to_string(m_configs++));
        write_file(file, "");
        for (auto const& [key, value] : settings)
            testing::run_command({"git", "config", "--file", file.string(), "--add", key, value});
        git_config* config = nullptr;
        EXPECT_EQ(git_config_open_ondisk(&config, file.c_str()), 0);
        return ConfigPtr(config);
    }

    void configure(fs::path const& repo, Settings const& settings)
    {
        for (auto const& [key, value] : settings)
            git(repo, {"config", "--add", key, value});
    }

    Outcome clone(std::string const& url, fs::path const& dest, Settings const& settings)
    {
        auto config = standalone_config(settings);
        git_clone_options options = GIT_CLONE_OPTIONS_INIT;
        git_repository* repo = nullptr;
        auto guard = TransportContext::enter(config.get());
        int rc = git_clone(&repo, url.c_str(), dest.c_str(), &options);
        auto outcome = outcome_of(rc);
        RepositoryPtr owned(repo);
        return outcome;
    }

    enum class Direction : uint8_t {
        Fetch = 0,
        Push = 1,
    };

    // Fetches from or pushes "main" to the repository's "origin" inside its transport context.
    Outcome run_remote(fs::path const& path, Direction direction)
    {
        auto opened = testing::open_remote(path, "origin", testing::RemoteBy::Name);
        EXPECT_OK(opened);
        if (opened.is_error())
            return {};
        git_remote* remote = opened.value().remote.get();

        auto guard = TransportContext::enter(opened.value().config.get());
        if (direction == Direction::Fetch)
            return outcome_of(testing::fetch_branches(remote, ""));
        return outcome_of(testing::push_main(remote, m_push_status));
    }

    // A working repository whose origin is `url`, configured with `settings`.
    fs::path repository_with_origin(std::string const& name, std::string const& url,
                                    Settings const& settings)
    {
        fs::path repo = m_dir.path() / name;
        testing::init_repository(repo);
        git(repo, {"remote", "add", "origin", url});
        configure(repo, settings);
        return repo;
    }

    // A helper script printing `output`; every run appends a line to the returned counter.
    std::pair<std::string, fs::path> counting_helper(std::string const& name,
                                                     std::string const& output)
    {
        fs::path script = m_dir.path() / name;
        fs::path counter = m_dir.path() / (name + ".runs");
        write_file(script, "#!/bin/sh\ncat >/dev/null\necho run >>" + counter.string() +
                               "\nprintf '" + output + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        return {script.string(), counter};
    }

    static inline std::unique_ptr<GitHttpServer> s_server;
    TempDir m_dir;
    int m_configs = 0;
    std::string m_push_status;
};

struct RoundTripCase {
    char const* name;
    GitHttpServer::Scheme scheme;
    GitHttpServer::Access access;
};

class HttpRoundTrip : public HttpTransportTest,
                      public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(HttpRoundTrip, CloneFetchPush)
{
    auto const& param = GetParam();
    std::string name = std::string(param.name) + ".git";
    std::string initial = seed_repository(name);
    std::string url = server().url(name, param.scheme, param.access);

    Settings settings;
    if (param.scheme == GitHttpServer::Scheme::Https)
        settings.emplace_back("http.sslCAInfo", GitHttpServer::ca_path().string());
    if (param.access == GitHttpServer::Access::Basic) {
        fs::path store = m_dir.path() / "credentials";
        write_file(store, store_line(url));
        settings.emplace_back("credential.helper", "store --file " + store.string());
    }

    fs::path first = m_dir.path() / "first";
    fs::path second = m_dir.path() / "second";
    auto cloned = clone(url, first, settings);
    ASSERT_EQ(cloned.code, 0) << cloned.message;
    ASSERT_EQ(clone(url, second, settings).code, 0);
    EXPECT_EQ(trimmed(git(first, {"rev-parse", "HEAD"})), initial);
    EXPECT_EQ(testing::read_file(first / "a.txt"), "one\n");

    configure(first, settings);
    configure(second, settings);
    git(first, {"config", "user.name", "Test User"});
    git(first, {"config", "user.email", "test@example.com"});
    write_file(first / "b.txt", "two\n");
    // An incompressible blob makes the push's POST body and the fetched pack span many reads.
    std::string noise(3 * 1024 * 1024, '\0');
    uint32_t state = 12345;
    for (char& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    write_file(first / "noise.bin", noise);
    git(first, {"add", "b.txt", "noise.bin"});
    git(first, {"commit", "-q", "-m", "second"});
    std::string pushed = trimmed(git(first, {"rev-parse", "HEAD"}));

    auto push = run_remote(first, Direction::Push);
    ASSERT_EQ(push.code, 0) << push.message;
    EXPECT_EQ(m_push_status, "");
    EXPECT_EQ(trimmed(git(server().repository_path(name), {"rev-parse", "main"})), pushed);

    auto fetch = run_remote(second, Direction::Fetch);
    ASSERT_EQ(fetch.code, 0) << fetch.message;
    EXPECT_EQ(trimmed(git(second, {"rev-parse", "refs/remotes/origin/main"})), pushed);
    EXPECT_EQ(trimmed(git(second, {"cat-file", "-p", pushed + ":b.txt"})), "two");
    EXPECT_EQ(trimmed(git(second, {"cat-file", "-s", pushed + ":noise.bin"})),
              std::to_string(noise.size()));
}

TEST_F(HttpTransportTest, FetchOutsideAnOperationContextIsRefused)
{
    seed_repository("no-context.git");
    fs::path repo = repository_with_origin("no-context", server().url("no-context.git"), {});
    auto opened = testing::open_remote(repo, "origin", testing::RemoteBy::Name);
    ASSERT_OK(opened);
    auto outcome = outcome_of(testing::fetch_branches(opened.value().remote.get(), ""));
    EXPECT_LT(outcome.code, 0);
    EXPECT_EQ(outcome.message, "network operation has no repository context");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HttpRoundTrip,
    ::testing::Values(
        RoundTripCase{"http", GitHttpServer::Scheme::Http, GitHttpServer::Access::Open},
        RoundTripCase{"https", GitHttpServer::Scheme::Https, GitHttpServer::Access::Open},
        RoundTripCase{"http_basic", GitHttpServer::Scheme::Http, GitHttpServer::Access::Basic},
        RoundTripCase{"https_basic", GitHttpServer::Scheme::Https, GitHttpServer::Access::Basic}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(HttpTransportTest, PreReceiveHookRefusalReachesThePushReport)
{
    std::string initial = seed_repository("hooked.git");
    server().add_pre_receive_hook("hooked.git", "#!/bin/sh\necho refused by policy >&2\nexit 1\n");
    std::string url = server().url("hooked.git");
    fs::path work = m_dir.path() / "work";
    ASSERT_EQ(clone(url, work, {}).code, 0);
    git(work, {"config", "user.name", "Test User"});
    git(work, {"config", "user.email", "test@example.com"});
    write_file(work / "c.txt", "three\n");
    git(work, {"add", "c.txt"});
    git(work, {"commit", "-q", "-m", "refused"});

    run_remote(work, Direction::Push);
    EXPECT_NE(m_push_status, "");
    EXPECT_EQ(trimmed(git(server().repository_path("hooked.git"), {"rev-parse", "main"})), initial);
}

// "http://127.0.0.1:1234/git/x.git" with another port.
std::string with_port(std::string const& url, uint16_t port)
{
    size_t host = url.find("://") + 3;
    size_t colon = url.find(':', host);
    size_t path = url.find('/', host);
    return url.substr(0, colon) + ":" + std::to_string(port) + url.substr(path);
}

uint16_t port_of(std::string const& url)
{
    size_t host = url.find("://") + 3;
    size_t colon = url.find(':', host);
    return static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
}

// Every request of one operation (advertisement, negotiation rounds, pack) goes over one
// kept-alive connection, as the server counts them: each response is read to its end
// before the next request goes out.
TEST_F(HttpTransportTest, AFetchAndAPushEachUseOneConnection)
{
    seed_repository("reuse.git");
    std::string const direct = server().url("reuse.git");
    testing::CountingProxy proxy(port_of(direct));
    std::string const url = with_port(direct, proxy.port());

    fs::path work = m_dir.path() / "reuse-work";
    ASSERT_EQ(clone(url, work, {}).code, 0);
    git(work, {"config", "user.name", "Test User"});
    git(work, {"config", "user.email", "test@example.com"});

    // The server moves on by several commits, so the fetch negotiates before its pack.
    fs::path other = m_dir.path() / "reuse-other";
    git(m_dir.path(),
        {"clone", "-q", server().repository_path("reuse.git").string(), other.string()});
    git(other, {"config", "user.name", "Test User"});
    git(other, {"config", "user.email", "test@example.com"});
    for (int i = 0; i < 5; ++i)
        testing::commit_file(other, "f" + std::to_string(i) + ".txt", "x\n", "more");
    git(other, {"push", "-q", "origin", "main"});

    proxy.reset_counts();
    auto fetch = run_remote(work, Direction::Fetch);
    ASSERT_EQ(fetch.code, 0) << fetch.message;
    EXPECT_EQ(proxy.connections(), 1u) << "fetch";

    git(work, {"merge", "-q", "--ff-only", "origin/main"});
    write_file(work / "pushed.txt", "pushed\n");
    git(work, {"add", "pushed.txt"});
    git(work, {"commit", "-q", "-m", "pushed"});
    proxy.reset_counts();
    auto push = run_remote(work, Direction::Push);
    ASSERT_EQ(push.code, 0) << push.message;
    EXPECT_EQ(m_push_status, "");
    EXPECT_EQ(proxy.connections(), 1u) << "push";
    EXPECT_EQ(trimmed(git(server().repository_path("reuse.git"), {"rev-parse", "main"})),
              trimmed(git(work, {"rev-parse", "HEAD"})));
}

// A remote URL with a space: its credential section is found however the user spelled the
// URL, with the space as written or as "%20" and the scheme in capitals, so the helper
// configured there answers the server's challenge.
TEST_F(HttpTransportTest, ARemoteUrlWithASpaceFindsItsCredentialSection)
{
    seed_repository("with space.git");
    std::string const url =
        server().url("with space.git", GitHttpServer::Scheme::Http, GitHttpServer::Access::Basic);
    std::string const serialised =
        url.substr(0, url.rfind(' ')) + "%20" + url.substr(url.rfind(' ') + 1);
    fs::path store = m_dir.path() / "space-store";
    write_file(store, store_line(url));
    std::pair<char const*, std::string> const spellings[] = {
        {"serialised", serialised},
        {"as_written", url},
        {"capital_scheme", "HTTP" + url.substr(url.find(':'))},
    };
    for (auto const& [name, section] : spellings) {
        SCOPED_TRACE(name);
        fs::path repo = repository_with_origin(
            std::string("space-") + name, url,
            {{"credential." + section + ".helper", "store --file " + store.string()}});
        auto fetch = run_remote(repo, Direction::Fetch);
        ASSERT_EQ(fetch.code, 0) << fetch.message;
        EXPECT_EQ(trimmed(git(repo, {"rev-parse", "refs/remotes/origin/main"})),
                  trimmed(git(server().repository_path("with space.git"), {"rev-parse", "main"})));
    }
}

struct FetchCase {
    std::string name;
    std::string url;
    Settings settings;
    std::string error; // empty: the fetch succeeds
    int code = GIT_ERROR;
};

TEST_F(HttpTransportTest, FetchConfigurationTable)
{
    seed_repository("table.git");
    std::string http = server().url("table.git");
    std::string https = server().url("table.git", GitHttpServer::Scheme::Https);
    std::string auth =
        server().url("table.git", GitHttpServer::Scheme::Http, GitHttpServer::Access::Basic);
    std::string ca = GitHttpServer::ca_path().string();
    fs::copy_file(ca, testing::isolated_home() / "test-ca.pem",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(m_dir.path() / "ca-directory");
    fs::path store = m_dir.path() / "store";
    write_file(store, store_line(auth));
    auto [wrong_helper, wrong_runs] =
        counting_helper("wrong", "username=alice\\npassword=wrong\\n");
    auto [password_helper, password_runs] = counting_helper("password-only", "password=secret\\n");
    std::string auth_with_user = "http://alice@" + auth.substr(7);

    char const* const verification_off =
        "disabling Git HTTPS certificate verification is not supported";
    char const* const no_helper = "authentication failed: configure a Git credential helper";
    char const* const refused_url =
        "Git HTTP requires an HTTP(S) URL without query, fragment, or embedded password";
    FetchCase const cases[] = {
        {"plain_http", http, {}, ""},
        {"untrusted_certificate",
         https,
         {},
         "Git HTTPS certificate verification failed",
         GIT_ECERTIFICATE},
        {"verification_off_refused",
         https,
         {{"http.sslCAInfo", ca}, {"http.sslVerify", "false"}},
         verification_off},
        {"verification_off_refused_for_http_too",
         http,
         {{"http.sslVerify", "no"}},
         verification_off},
        {"verify_not_a_boolean_keeps_verifying",
         https,
         {{"http.sslCAInfo", ca}, {"http.sslVerify", "maybe"}},
         ""},
        {"ca_bundle_in_home", https, {{"http.sslCAInfo", "~/test-ca.pem"}}, ""},
        {"ca_bundle_of_named_user",
         https,
         {{"http.sslCAInfo", "~root/test-ca.pem"}},
         "invalid Git HTTPS CA bundle configuration"},
        {"ca_bundle_directory",
         https,
         {{"http.sslCAInfo", (m_dir.path() / "ca-directory").string()}},
         "Git HTTPS CA bundle must be a regular file"},
        {"ca_bundle_missing",
         https,
         {{"http.sslCAInfo", (m_dir.path() / "none.pem").string()}},
         "could not open Git HTTPS CA bundle"},
        {"no_helper", auth, {}, no_helper},
        {"url_section_empty_helper_clears",
         auth,
         {{"credential.helper", "store --file " + store.string()},
          {"credential." + auth + ".helper", ""}},
         no_helper},
        {"wrong_password",
         auth,
         {{"credential.helper", wrong_helper}},
         "authentication failed: Git server rejected the supplied credentials",
         GIT_EAUTH},
        {"user_from_url_password_from_helper",
         auth_with_user,
         {{"credential.helper", password_helper}},
         ""},
        {"embedded_password", "http://alice:secret@" + auth.substr(7), {}, refused_url},
        {"query", http + "?x=1", {}, refused_url},
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        fs::path repo = repository_with_origin(row.name, row.url, row.settings);
        auto outcome = run_remote(repo, Direction::Fetch);
        if (row.error.empty()) {
            EXPECT_EQ(outcome.code, 0) << outcome.message;
            EXPECT_EQ(git(repo, {"rev-parse", "refs/remotes/origin/main"}),
                      git(server().repository_path("table.git"), {"rev-parse", "main"}));
            continue;
        }
        EXPECT_EQ(outcome.code, row.code);
        EXPECT_EQ(outcome.message, row.error);
    }
    // A rejected answer is final: the helper is not asked a second time.
    EXPECT_EQ(testing::read_file(wrong_runs), "run\n");
    EXPECT_EQ(testing::read_file(password_runs), "run\n");
}

} // namespace
} // namespace git_client
