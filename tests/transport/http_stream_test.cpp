// labels: http network
// The subtransport and its streams used directly: URL checks before any request, the
// upload limit, the one-request-per-stream rule and streamed response bodies.
#include "transport/http_transport.h"

#include "tests/support/fake_http_server.h"
#include "tests/support/test_support.h"
#include "transport/http_client.h"

#include <gtest/gtest.h>

namespace git_client {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;

CredentialScope scope_for(std::string const& url_text)
{
    CredentialScope scope;
    scope.url_text = url_text;
    scope.protocol = url_text.substr(0, url_text.find(':'));
    scope.host = "127.0.0.1";
    return scope;
}

std::unique_ptr<HttpSubtransport> subtransport(std::vector<std::string> const& urls,
                                               HttpTransportLimits limits = {})
{
    std::vector<CredentialScope> scopes;
    for (auto const& url : urls)
        scopes.push_back(scope_for(url));
    auto client = HttpClient::create(HttpClientSettings{});
    EXPECT_FALSE(client.is_error());
    return std::make_unique<HttpSubtransport>(std::move(scopes), client.release_value(), limits);
}

std::string read_all(HttpStream& stream, size_t chunk = 65536)
{
    std::string data;
    std::vector<char> buffer(chunk);
    for (;;) {
        auto count = stream.read(buffer.data(), buffer.size());
        EXPECT_FALSE(count.is_error()) << count.error().message();
        if (count.is_error() || count.value() == 0)
            return data;
        data.append(buffer.data(), count.value());
    }
}

TEST(HttpStream, ShippedLimits)
{
    HttpTransportLimits shipped;
    EXPECT_EQ(shipped.operation_budget, 180s);
    EXPECT_EQ(shipped.request_timeout, 60s);
    EXPECT_EQ(shipped.connect_timeout, 10s);
    EXPECT_EQ(shipped.helper_budget, 5s);
    EXPECT_EQ(shipped.max_upload, 268'435'456u);
    EXPECT_EQ(shipped.max_response, 2'147'483'648u);
}

TEST(HttpStream, UrlChecksBeforeAnyRequest)
{
    std::string const refused =
        "Git HTTP requires an HTTP(S) URL without query, fragment, or embedded password";
    struct Case {
        char const* name;
        std::string url;
        std::string error;
        HttpTransportLimits limits = {};
    } const cases[] = {
        {"not_a_url", "http://[::1", "invalid Git HTTP URL"},
        {"not_utf8", "http://127.0.0.1/\xff.git", "invalid Git HTTP URL"},
        {"other_scheme", "ftp://127.0.0.1/r.git", refused},
        {"query", "http://127.0.0.1/r.git?service=x", refused},
        {"empty_query", "http://127.0.0.1/r.git?", refused},
        {"fragment", "http://127.0.0.1/r.git#x", refused},
        {"password", "http://u:p@127.0.0.1/r.git", refused},
        {"no_scope", "http://127.0.0.1/other.git",
         "Git HTTP remote has no matching credential scope"},
        {"deadline_out_of_range", "http://127.0.0.1/r.git",
         "Git HTTP deadline exceeds the clock range",
         HttpTransportLimits{.operation_budget = std::chrono::milliseconds::max()}},
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        // Every URL has its own scope except "no_scope", so the scope check is reached only there.
        std::vector<std::string> urls = {row.url};
        if (std::string(row.name) == "no_scope")
            urls = {"http://127.0.0.1/r.git"};
        auto stream = subtransport(urls, row.limits)->action(row.url, GIT_SERVICE_UPLOADPACK);
        ASSERT_TRUE(stream.is_error());
        EXPECT_EQ(stream.error().message(), row.error);
    }
}

TEST(HttpStream, RemoteFixedForTheTransportsLife)
{
    auto transport = subtransport({"http://127.0.0.1/a.git", "http://127.0.0.1/b.git"});
    auto first = transport->action("http://127.0.0.1/a.git", GIT_SERVICE_UPLOADPACK);
    ASSERT_OK(first);
    auto second = transport->action("http://127.0.0.1/b.git", GIT_SERVICE_UPLOADPACK);
    ASSERT_TRUE(second.is_error());
    EXPECT_EQ(second.error().message(), "Git HTTP remote changed during an operation");
    ASSERT_OK(transport->close());
    EXPECT_OK(transport->action("http://127.0.0.1/a.git", GIT_SERVICE_RECEIVEPACK));
}

TEST(HttpStream, UploadLimit)
{
    auto transport =
        subtransport({"http://127.0.0.1/r.git"}, HttpTransportLimits{.max_upload = 1000});
    auto stream = transport->action("http://127.0.0.1/r.git", GIT_SERVICE_RECEIVEPACK);
    ASSERT_OK(stream);
    EXPECT_OK(stream.value()->write(std::string(600, 'a')));
    EXPECT_OK(stream.value()->write(std::string(400, 'b')));
    EXPECT_OK(stream.value()->write(""));
    auto over = stream.value()->write("c");
    ASSERT_TRUE(over.is_error());
    EXPECT_EQ(over.error().message(), "Git HTTP upload exceeds 256 MiB");
}

TEST(HttpStream, OneRequestPerStream)
{
    FakeHttpServer server([](FakeHttpRequest const& request) {
        if (request.body == "fail")
            return FakeHttpResponse::make(500, "text/plain", "");
        if (request.method == "GET")
            return FakeHttpResponse::make(200, "application/x-git-upload-pack-advertisement",
                                          "adv");
        return FakeHttpResponse::make(200, "application/x-git-upload-pack-result",
                                      "got " + request.body);
    });
    std::string url = server.base_url() + "/r.git";
    auto transport = subtransport({url});

    auto post = transport->action(url, GIT_SERVICE_UPLOADPACK);
    ASSERT_OK(post);
    HttpStream& stream = *post.value();
    ASSERT_OK(stream.write("want "));
    ASSERT_OK(stream.write("this"));
    char nothing[1];
    auto empty = stream.read(nothing, 0);
    ASSERT_OK(empty);
    EXPECT_EQ(empty.value(), 0u);
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(read_all(stream, 3), "got want this");
    auto late = stream.write("more");
    ASSERT_TRUE(late.is_error());
    EXPECT_EQ(late.error().message(), "Git HTTP request already sent");

    auto advertisement = transport->action(url, GIT_SERVICE_UPLOADPACK_LS);
    ASSERT_OK(advertisement);
    auto refused = advertisement.value()->write("x");
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message(), "Git HTTP request already sent");
    EXPECT_EQ(read_all(*advertisement.value()), "adv");

    auto failing = transport->action(url, GIT_SERVICE_UPLOADPACK);
    ASSERT_OK(failing);
    ASSERT_OK(failing.value()->write("fail"));
    char buffer[16];
    auto first = failing.value()->read(buffer, sizeof buffer);
    ASSERT_TRUE(first.is_error());
    EXPECT_EQ(first.error().message(), "Git HTTP server returned status 500");
    auto second = failing.value()->read(buffer, sizeof buffer);
    ASSERT_TRUE(second.is_error());
    EXPECT_EQ(second.error().message(), "Git HTTP response missing");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpStream, LargeBodyStreamedWhole)
{
    constexpr size_t size = 8 * 1024 * 1024 + 123;
    FakeHttpServer server([](FakeHttpRequest const&) {
        FakeHttpResponse response =
            FakeHttpResponse::make(200, "application/x-git-upload-pack-advertisement", "");
        response.head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-git-upload-pack-advertisement\r\n"
            "Content-Length: " +
            std::to_string(size) + "\r\nConnection: close\r\n\r\n";
        response.filler = size;
        return response;
    });
    std::string url = server.base_url() + "/r.git";
    auto transport = subtransport({url});
    auto stream = transport->action(url, GIT_SERVICE_UPLOADPACK_LS);
    ASSERT_OK(stream);
    std::string body = read_all(*stream.value(), 7000);
    EXPECT_EQ(body.size(), size);
    EXPECT_EQ(body.find_first_not_of('0'), std::string::npos);
}

} // namespace
} // namespace git_client
