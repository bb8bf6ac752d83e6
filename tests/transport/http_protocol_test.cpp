// labels: http network
// The smart-HTTP request rules against a scripted server: media types, redirects,
// challenges, deadlines and size limits, seen through libgit2 with our transport.
#include "transport/http_transport.h"

#include "git2/git2.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/repository_fixtures.h"
#include "tests/support/test_support.h"
#include "tests/transport/remote_run.h"
#include "transport/transport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace git_client {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using testing::git;
using testing::Outcome;
using testing::outcome_of;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The media type a smart server must send with its advertisement. The rows show it is matched with
// its letter case and may carry parameters such as a charset.
constexpr char advertisement_type[] = "application/x-git-upload-pack-advertisement";
// base64("alice:secret")
constexpr char alice_authorization[] = "Basic YWxpY2U6c2VjcmV0";

// Frames payload as a pkt-line: four hex digits giving the payload length plus four, then the
// payload. "# service=git-upload-pack\n" is 26 bytes, so it gets "001e". Only payloads shorter
// than 65532 bytes fit in four digits.
std::string pkt_line(std::string_view payload)
{
    char length[5];
    std::snprintf(length, sizeof length, "%04zx", payload.size() + 4);
    return length + std::string(payload);
}

class HttpProtocolTest : public ::testing::Test {
  protected:
    // Runs once, before the suite's first test.
    static void SetUpTestSuite() { testing::isolate_git_configuration(); }

    // Creates a bare repository with branch main and one commit for the fake server to serve, and
    // records that commit in m_head. It also creates an empty local repository for the transport
    // to fetch into.
    void SetUp() override
    {
        m_server_repo = m_dir.path() / "served.git";
        git(m_dir.path(), {"init", "-q", "--bare", "-b", "main", m_server_repo.string()});
        testing::push_initial_commit(m_dir.path() / "scratch", m_server_repo, {{"a.txt", "one\n"}});
        m_head = git(m_server_repo, {"rev-parse", "main"});

        m_local = m_dir.path() / "local";
        testing::init_repository(m_local);
    }

  public:
    // What `git http-backend` would answer for upload-pack requests on the served repository.
    std::string advertisement_body() const
    {
        auto refs = testing::run_command(
            {"git", "upload-pack", "--stateless-rpc", "--advertise-refs", m_server_repo.string()});
        // The service pkt-line, a flush packet "0000", then upload-pack's own ref listing.
        return pkt_line("# service=git-upload-pack\n") + "0000" + refs.out;
    }
    // A GET gets the advertisement. Any other request, such as the POST of a fetch, is fed to
    // upload-pack on standard input, and its output is returned as the result.
    FakeHttpResponse smart_reply(FakeHttpRequest const& request) const
    {
        if (request.method == "GET")
            return FakeHttpResponse::make(200, advertisement_type, advertisement_body());
        auto result =
            testing::run_command({"git", "upload-pack", "--stateless-rpc", m_server_repo.string()},
                                 {}, {}, request.body);
        return FakeHttpResponse::make(200, "application/x-git-upload-pack-result", result.out);
    }

  protected:
    // A helper answering alice/secret; every run appends a line to m_helper_runs.
    void configure_helper()
    {
        fs::path script = m_dir.path() / "helper";
        // The script discards the credential request on its standard input, logs one line per run
        // and answers with fixed credentials. It has to be executable, hence the permissions set
        // next.
        write_file(script, "#!/bin/sh\ncat >/dev/null\necho run >>" + m_helper_runs.string() +
                               "\necho username=alice\necho password=secret\n");
        fs::permissions(script, fs::perms::owner_all);
        git(m_local, {"config", "credential.helper", script.string()});
    }
    int helper_runs() const
    {
        // Counts runs as logged lines. The table deletes the log before each row, so each count
        // starts from zero.
        auto text = testing::read_file(m_helper_runs);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    enum class Step : uint8_t {
        Connect = 0, // the advertisement only
        Fetch = 1,   // advertisement, negotiation and pack
    };

    // Runs libgit2 with http_transport_factory as the transport and m_limits as its payload, so
    // whatever limits a row set beforehand are the ones the transport sees. The guard keeps the
    // remote's configuration entered for the whole call. Connect stops after the advertisement and
    // stores how many heads were listed; Fetch also negotiates and downloads into
    // refs/remotes/fake.
    Outcome run(std::string const& url, Step step)
    {
        auto opened = testing::open_remote(m_local, url, testing::RemoteBy::Url);
        EXPECT_OK(opened);
        // The failure to open has already been recorded; returning the default Outcome lets the
        // caller continue.
        if (opened.is_error())
            return {};
        git_remote* remote = opened.value().remote.get();

        git_remote_callbacks callbacks = GIT_REMOTE_CALLBACKS_INIT;
        callbacks.transport = http_transport_factory;
        callbacks.payload = &m_limits;
        auto guard = TransportContext::enter(opened.value().config.get());
        if (step == Step::Connect) {
            int rc = git_remote_connect(remote, GIT_DIRECTION_FETCH, &callbacks, nullptr, nullptr);
            if (rc < 0)
                return outcome_of(rc);
            git_remote_head const** heads = nullptr;
            size_t count = 0;
            EXPECT_EQ(git_remote_ls(&heads, &count, remote), 0);
            m_advertised = count;
            return {};
        }
        return outcome_of(testing::fetch_branches(remote, "fake", &callbacks));
    }

    TempDir m_dir;
    fs::path m_server_repo;
    fs::path m_local;
    std::string m_head;
    // Declared after m_dir, so m_dir is already constructed when this path is built from it.
    fs::path m_helper_runs = m_dir.path() / "helper.runs";
    HttpTransportLimits m_limits;
    size_t m_advertised = 0;
};

// Expected traffic: an unauthenticated GET answered with 401, the same GET repeated with alice's
// credentials, then the POST carrying them. The helper runs once.
TEST_F(HttpProtocolTest, FetchAnswersOneChallengeAndReusesCredentials)
{
    configure_helper();
    FakeHttpServer server([&](FakeHttpRequest const& request) {
        if (request.header("authorization") != alice_authorization)
            return FakeHttpResponse::make(401, "text/plain", "no",
                                          "WWW-Authenticate: Basic realm=\"git\"\r\n");
        return smart_reply(request);
    });
    // A trailing "/" on the remote must not double the "/" in request paths.
    auto outcome = run(server.base_url() + "/org/served.git/", Step::Fetch);
    ASSERT_EQ(outcome.code, 0) << outcome.message;
    EXPECT_EQ(git(m_local, {"rev-parse", "refs/remotes/fake/main"}), m_head);
    EXPECT_EQ(helper_runs(), 1);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (auto const& request : requests)
        EXPECT_EQ(request.header("user-agent"), "git/zarn");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/org/served.git/info/refs?service=git-upload-pack");
    EXPECT_EQ(requests[0].header("accept"), advertisement_type);
    EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
    EXPECT_EQ(requests[1].target, requests[0].target);
    EXPECT_EQ(requests[1].header("authorization"), alice_authorization);
    // The POST carries the credentials without waiting for a challenge.
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].target, "/org/served.git/git-upload-pack");
    EXPECT_EQ(requests[2].header("authorization"), alice_authorization);
    EXPECT_EQ(requests[2].header("content-type"), "application/x-git-upload-pack-request");
    EXPECT_EQ(requests[2].header("accept"), "application/x-git-upload-pack-result");
}

// The defaults describe the usual failing row: a generic error, one request sent and no helper
// run. An empty error instead expects success with two advertised heads.
struct ConnectCase {
    char const* name;
    std::function<FakeHttpResponse(HttpProtocolTest const&, FakeHttpRequest const&)> reply;
    std::function<void(HttpTransportLimits&)> limits;
    std::string error; // empty: the advertisement is accepted
    int code = GIT_ERROR;
    size_t requests = 1;
    int helper_runs = 0;
};

// A 401 with an empty body whose only extra header is WWW-Authenticate, carrying the given value.
FakeHttpResponse challenge(std::string_view value)
{
    return FakeHttpResponse::make(401, "text/plain", "",
                                  "WWW-Authenticate: " + std::string(value) + "\r\n");
}

TEST_F(HttpProtocolTest, AdvertisementTable)
{
    configure_helper();
    auto advertise = [](HttpProtocolTest const& test, FakeHttpRequest const& request) {
        return test.smart_reply(request);
    };
    auto with_type = [](std::string type) {
        return [type](HttpProtocolTest const& test, FakeHttpRequest const&) {
            return FakeHttpResponse::make(200, type, test.advertisement_body());
        };
    };
    // No response is ever produced, so the client waits for headers until a time limit ends the
    // wait.
    auto stall_before_headers = [](HttpProtocolTest const&, FakeHttpRequest const&) {
        FakeHttpResponse response;
        response.stall = true;
        return response;
    };
    // 300 ms per request keeps the stalling rows quick while the overall budget keeps its default.
    auto short_request = [](HttpTransportLimits& limits) { limits.request_timeout = 300ms; };
    char const* const status_prefix = "Git HTTP server returned status ";

    // Key rows: a challenge offering Basic costs a second request and one helper run, and a second
    // challenge after credentials is final, with GIT_EAUTH. With a 300 ms budget, a stalled
    // request times out even though its own timeout is left at the default. A budget that is
    // already used up sends no request at all.
    ConnectCase const cases[] = {
        {"smart_server", advertise, nullptr, ""},
        {"charset_parameter_accepted",
         with_type(std::string(advertisement_type) + "; charset=utf-8"), nullptr, ""},
        {"dumb_server_text_plain", with_type("text/plain"), nullptr,
         "Git server did not return the expected smart HTTP content type"},
        {"media_type_letter_case_matters", with_type("Application/x-git-upload-pack-advertisement"),
         nullptr, "Git server did not return the expected smart HTTP content type"},
        {"missing_media_type", with_type(""), nullptr,
         "Git server did not return the expected smart HTTP content type"},
        {"redirect_not_followed",
         [](HttpProtocolTest const&, FakeHttpRequest const&) {
             return FakeHttpResponse::make(301, "text/html", "",
                                           "Location: /elsewhere.git/info/refs\r\n");
         },
         nullptr, std::string(status_prefix) + "301"},
        {"server_error",
         [](HttpProtocolTest const&, FakeHttpRequest const&) {
             return FakeHttpResponse::make(500, "text/plain", "");
         },
         nullptr, std::string(status_prefix) + "500"},
        {"bearer_only",
         [](HttpProtocolTest const&, FakeHttpRequest const&) {
             return challenge("Bearer realm=\"git\"");
         },
         nullptr, "Git server did not offer supported HTTP Basic authentication"},
        {"negotiate_then_basic_in_one_header",
         [](HttpProtocolTest const& test, FakeHttpRequest const& request) {
             if (request.header("authorization") != alice_authorization)
                 return challenge("Negotiate, Basic realm=\"git\"");
             return test.smart_reply(request);
         },
         nullptr, "", GIT_ERROR, 2, 1},
        {"second_challenge_is_final",
         [](HttpProtocolTest const&, FakeHttpRequest const&) {
             return challenge("Basic realm=\"git\"");
         },
         nullptr, "authentication failed: Git server rejected the supplied credentials", GIT_EAUTH,
         2, 1},
        {"server_stalls_before_answering", stall_before_headers, short_request,
         "Git HTTP request timed out"},
        {"request_gets_only_the_time_left", stall_before_headers,
         [](HttpTransportLimits& limits) { limits.operation_budget = 300ms; },
         "Git HTTP request timed out"},
        {"operation_budget_used_up", advertise,
         [](HttpTransportLimits& limits) { limits.operation_budget = 0ms; },
         "Git HTTP operation timed out", GIT_ERROR, 0},
        {"body_stalls_past_request_limit",
         [](HttpProtocolTest const& test, FakeHttpRequest const&) {
             std::string body = test.advertisement_body();
             FakeHttpResponse response = FakeHttpResponse::make(200, advertisement_type, body);
             // Cuts head back to the header plus the first 40 body bytes, so the reply falls short
             // of the body it was built with. With stall set, the client waits for the rest until
             // the request limit ends it.
             response.head.resize(response.head.size() - body.size() + 40);
             response.stall = true;
             return response;
         },
         short_request, "Git HTTP response read failed"},
        {"body_cut_short",
         [](HttpProtocolTest const& test, FakeHttpRequest const&) {
             std::string body = test.advertisement_body();
             FakeHttpResponse response = FakeHttpResponse::make(200, advertisement_type, body);
             // The same cut without stalling, so the body ends early instead of hanging.
             response.head.resize(response.head.size() - body.size() + 40);
             return response;
         },
         nullptr, "Git HTTP response read failed"},
        {"response_over_limit", advertise,
         [](HttpTransportLimits& limits) { limits.max_response = 100; },
         "Git HTTP response exceeds 2 GiB"},
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove(m_helper_runs);
        // Every row starts from default limits, so one row's setting never carries into the next.
        m_limits = HttpTransportLimits{};
        if (row.limits)
            row.limits(m_limits);
        FakeHttpServer server(
            [&](FakeHttpRequest const& request) { return row.reply(*this, request); });
        auto outcome = run(server.base_url() + "/served.git", Step::Connect);
        if (row.error.empty()) {
            EXPECT_EQ(outcome.code, 0) << outcome.message;
            EXPECT_EQ(m_advertised, 2u); // HEAD and main
        } else {
            EXPECT_EQ(outcome.code, row.code);
            EXPECT_EQ(outcome.message, row.error);
        }
        EXPECT_EQ(server.requests().size(), row.requests);
        EXPECT_EQ(helper_runs(), row.helper_runs);
    }
}

// A user name in the remote URL is what the helpers are told; it reaches the server only
// inside the answer to the challenge, never as credentials of its own on the first request.
TEST_F(HttpProtocolTest, UserNameFromUrlTravelsOnlyWithTheAnswer)
{
    fs::path asked = m_dir.path() / "asked";
    fs::path script = m_dir.path() / "password-helper";
    write_file(script, "#!/bin/sh\ncat >" + asked.string() + "\necho password=secret\n");
    fs::permissions(script, fs::perms::owner_all);
    git(m_local, {"config", "credential.helper", script.string()});
    FakeHttpServer server([&](FakeHttpRequest const& request) {
        if (request.header("authorization") != alice_authorization)
            return challenge("Basic realm=\"git\"");
        return smart_reply(request);
    });
    std::string host = server.base_url().substr(7);

    auto outcome = run("http://alice@" + host + "/served.git", Step::Connect);
    ASSERT_EQ(outcome.code, 0) << outcome.message;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/served.git/info/refs?service=git-upload-pack");
    EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
    EXPECT_EQ(requests[1].header("authorization"), alice_authorization);
    // The helper was told the protocol, the host and the user name from the URL, and it supplied
    // only the password.
    EXPECT_EQ(testing::read_file(asked), "protocol=http\nhost=" + host + "\nusername=alice\n\n");
}

TEST_F(HttpProtocolTest, HelpersGetOnlyTheOperationsTimeLeft)
{
    fs::path script = m_dir.path() / "slow-helper";
    write_file(script, "#!/bin/sh\nexec sleep 10\n");
    fs::permissions(script, fs::perms::owner_all);
    git(m_local, {"config", "credential.helper", script.string()});
    m_limits.operation_budget = 400ms; // well below the helpers' own budget
    // The server only ever challenges, so the helper run is what the budget cuts short.
    FakeHttpServer server([](FakeHttpRequest const&) { return challenge("Basic realm=\"git\""); });
    auto outcome = run(server.base_url() + "/served.git", Step::Connect);
    EXPECT_EQ(outcome.message, "Git credential helper failed or timed out");
    // Only the first, challenged request was sent; no retry follows the helper failure.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpProtocolTest, RefusedConnection)
{
    std::string url;
    {
        // The server is destroyed at the end of this block, so nothing is listening on its port
        // when the URL is later used.
        FakeHttpServer closed([](FakeHttpRequest const&) { return FakeHttpResponse{}; });
        url = closed.base_url() + "/served.git";
    }
    auto outcome = run(url, Step::Connect);
    EXPECT_EQ(outcome.code, GIT_ERROR);
    EXPECT_EQ(outcome.message, "Git HTTP request failed");
}

TEST_F(HttpProtocolTest, UrlRefusedBeforeAnyRequest)
{
    FakeHttpServer server([&](FakeHttpRequest const& request) { return smart_reply(request); });
    std::string base = server.base_url();
    std::string const refused =
        "Git HTTP requires an HTTP(S) URL without query, fragment, or embedded password";
    // An embedded password, a query and a fragment are each refused before connecting, which the
    // final request count of zero confirms.
    for (std::string url : {"http://alice:secret@" + base.substr(7) + "/served.git",
                            base + "/served.git?x=1", base + "/served.git#main"}) {
        SCOPED_TRACE(url);
        auto outcome = run(url, Step::Connect);
        EXPECT_EQ(outcome.message, refused);
    }
    EXPECT_EQ(server.requests().size(), 0u);
}

} // namespace
} // namespace git_client
