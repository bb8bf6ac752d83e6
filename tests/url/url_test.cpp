#include "url/url.h"

#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace git_client::url {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// The conformance data shared by browsers (web-platform-tests, url/resources/urltestdata.json;
// licence in urltestdata.json.license). Each case gives an input, an optional base and either
// "failure" or the expected components in their JavaScript form ("https:" for the scheme, "?q"
// for the query, "" when absent). Every case runs, relative references included.

struct ConformanceCase {
    size_t index = 0;
    json data;
};

void PrintTo(ConformanceCase const& row, std::ostream* out)
{
    *out << row.data.at("input").dump();
}

fs::path conformance_data_path()
{
    if (char const* source = std::getenv("GIT_CLIENT_SOURCE_DIR"))
        return fs::path(source) / "tests" / "url" / "urltestdata.json";
    return fs::path(__FILE__).parent_path() / "urltestdata.json";
}

std::vector<ConformanceCase> load_conformance_cases()
{
    std::ifstream file(conformance_data_path());
    json document = json::parse(file, nullptr, /*allow_exceptions=*/false);
    std::vector<ConformanceCase> cases;
    if (!document.is_array())
        return cases;
    for (size_t index = 0; index < document.size(); ++index) {
        // Plain strings in the array are section comments.
        if (document[index].is_object())
            cases.push_back({index, document[index]});
    }
    return cases;
}

std::vector<ConformanceCase> const& conformance_cases()
{
    static auto const cases = load_conformance_cases();
    return cases;
}

std::string optional_with_prefix(std::optional<std::string> const& value, char prefix)
{
    if (!value || value->empty())
        return "";
    return prefix + *value;
}

TEST(UrlConformanceData, IsPresentAndComplete)
{
    // A missing or unreadable file would otherwise instantiate no conformance cases at all.
    EXPECT_GE(conformance_cases().size(), 800u) << conformance_data_path();
}

class UrlConformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(UrlConformance, MatchesExpectedComponents)
{
    json const& expected = GetParam().data;
    std::string const input = expected.at("input").get<std::string>();
    SCOPED_TRACE("input: " + expected.at("input").dump() + " base: " + expected.at("base").dump());

    std::optional<Url> base;
    if (!expected.at("base").is_null()) {
        auto parsed_base = Url::parse(expected.at("base").get<std::string>());
        ASSERT_OK(parsed_base);
        base = parsed_base.release_value();
    }
    auto parsed = base ? Url::parse(input, *base) : Url::parse(input);

    if (expected.value("failure", false)) {
        EXPECT_TRUE(parsed.is_error()) << "parsed as " << parsed.value().href();
        return;
    }
    ASSERT_OK(parsed);
    Url const& url = parsed.value();
    std::string const hostname = url.host().value_or("");
    std::string const port = url.port() ? std::to_string(*url.port()) : "";

    EXPECT_EQ(url.href(), expected.at("href").get<std::string>());
    EXPECT_EQ(url.scheme() + ":", expected.at("protocol").get<std::string>());
    EXPECT_EQ(url.username(), expected.at("username").get<std::string>());
    EXPECT_EQ(url.password(), expected.at("password").get<std::string>());
    EXPECT_EQ(hostname, expected.at("hostname").get<std::string>());
    EXPECT_EQ(port.empty() ? hostname : hostname + ":" + port,
              expected.at("host").get<std::string>());
    EXPECT_EQ(port, expected.at("port").get<std::string>());
    EXPECT_EQ(url.path(), expected.at("pathname").get<std::string>());
    EXPECT_EQ(optional_with_prefix(url.query(), '?'), expected.at("search").get<std::string>());
    EXPECT_EQ(optional_with_prefix(url.fragment(), '#'), expected.at("hash").get<std::string>());
    if (expected.contains("origin")) {
        EXPECT_EQ(url.origin(), expected.at("origin").get<std::string>());
    }

    // The serialisation is a fixed point: parsing it again gives the same URL.
    auto reparsed = Url::parse(url.href());
    ASSERT_OK(reparsed);
    EXPECT_EQ(reparsed.value().href(), url.href());
}

INSTANTIATE_TEST_SUITE_P(WebPlatformTests, UrlConformance, ::testing::ValuesIn(conformance_cases()),
                         [](::testing::TestParamInfo<ConformanceCase> const& info) {
                             return "case_" + std::to_string(info.param.index);
                         });

// ---------------------------------------------------------------------------------------------
// The remote URLs the transports read.

struct RemoteUrlCase {
    char const* name;
    char const* input;
    char const* scheme;
    char const* username;
    char const* password;
    char const* host; // nullptr: no host
    int port;         // -1: none (or the scheme's default)
    char const* path;
    char const* query; // nullptr: no query
    char const* href;
    char const* origin;
};

RemoteUrlCase const remote_url_cases[] = {
    {"ssh_with_user_and_default_port", "ssh://git@example.com:22/srv/repo.git", "ssh", "git", "",
     "example.com", 22, "/srv/repo.git", nullptr, "ssh://git@example.com:22/srv/repo.git", "null"},
    {"ssh_host_keeps_case", "ssh://Example.COM/~alice/repo", "ssh", "", "", "Example.COM", -1,
     "/~alice/repo", nullptr, "ssh://Example.COM/~alice/repo", "null"},
    {"git_plus_ssh", "git+ssh://me@host:2222/a/../b.git", "git+ssh", "me", "", "host", 2222,
     "/b.git", nullptr, "git+ssh://me@host:2222/b.git", "null"},
    {"ssh_ipv6_with_port", "ssh://u@[fe80::1:0:0:0:1]:2200/r", "ssh", "u", "", "[fe80:0:0:1::1]",
     2200, "/r", nullptr, "ssh://u@[fe80:0:0:1::1]:2200/r", "null"},
    {"ssh_percent_encoded_user", "ssh://first%20last%40corp@host/r", "ssh", "first%20last%40corp",
     "", "host", -1, "/r", nullptr, "ssh://first%20last%40corp@host/r", "null"},
    {"ssh_user_with_raw_at_signs", "ssh://a@b@host/r", "ssh", "a%40b", "", "host", -1, "/r",
     nullptr, "ssh://a%40b@host/r", "null"},
    {"https_userinfo", "https://alice:s3cr%2Ft@Git.Example.com/team/repo.git", "https", "alice",
     "s3cr%2Ft", "git.example.com", -1, "/team/repo.git", nullptr,
     "https://alice:s3cr%2Ft@git.example.com/team/repo.git", "https://git.example.com"},
    {"https_default_port_dropped", "https://host:443/r", "https", "", "", "host", -1, "/r", nullptr,
     "https://host/r", "https://host"},
    {"http_other_port_kept", "http://host:8080/r?x=1", "http", "", "", "host", 8080, "/r", "x=1",
     "http://host:8080/r?x=1", "http://host:8080"},
    {"https_ipv6_with_port", "https://[::FFFF:127.0.0.1]:8443/r", "https", "", "",
     "[::ffff:7f00:1]", 8443, "/r", nullptr, "https://[::ffff:7f00:1]:8443/r",
     "https://[::ffff:7f00:1]:8443"},
    {"http_ipv4_in_hex_and_octal", "http://0x7f.0.0.01/r", "http", "", "", "127.0.0.1", -1, "/r",
     nullptr, "http://127.0.0.1/r", "http://127.0.0.1"},
    {"https_idna_host",
     "https://B\xC3\xBC"
     "cher.example/r",
     "https", "", "", "xn--bcher-kva.example", -1, "/r", nullptr, "https://xn--bcher-kva.example/r",
     "https://xn--bcher-kva.example"},
    {"https_encoded_dot_segments", "https://host/a/%2e%2E/b/./c", "https", "", "", "host", -1,
     "/b/c", nullptr, "https://host/b/c", "https://host"},
};

class RemoteUrl : public ::testing::TestWithParam<RemoteUrlCase> {};

TEST_P(RemoteUrl, Parses)
{
    RemoteUrlCase const& row = GetParam();
    auto parsed = Url::parse(row.input);
    ASSERT_OK(parsed);
    Url const& url = parsed.value();
    EXPECT_EQ(url.scheme(), row.scheme);
    EXPECT_EQ(url.username(), row.username);
    EXPECT_EQ(url.password(), row.password);
    EXPECT_EQ(url.host(), row.host ? std::optional<std::string>(row.host) : std::nullopt);
    EXPECT_EQ(url.port(), row.port < 0 ? std::nullopt : std::optional<uint16_t>(row.port));
    EXPECT_EQ(url.path(), row.path);
    EXPECT_EQ(url.query(), row.query ? std::optional<std::string>(row.query) : std::nullopt);
    EXPECT_EQ(url.href(), row.href);
    EXPECT_EQ(url.origin(), row.origin);
}

INSTANTIATE_TEST_SUITE_P(Transports, RemoteUrl, ::testing::ValuesIn(remote_url_cases),
                         [](::testing::TestParamInfo<RemoteUrlCase> const& info) {
                             return info.param.name;
                         });

TEST(RemoteUrl, RefusesMalformedRemotes)
{
    char const* const inputs[] = {
        "ssh://host:65536/r",           // port out of range
        "ssh://host:22x/r",             // port with junk
        "ssh://[::1/r",                 // unterminated IPv6 literal
        "ssh://ho st/r",                // space in an opaque host
        "https://user@/r",              // credentials without a host
        "https://exa%00mple.com/r",     // encoded NUL in a domain
        "https://256.0.0.1/r",          // IPv4 part out of range
        "https://[1:2:3:4:5:6:7:8:9]/", // nine IPv6 pieces
        "/relative/path",               // no scheme and no base
    };
    for (char const* input : inputs)
        EXPECT_TRUE(Url::parse(input).is_error()) << input;
}

TEST(RemoteUrl, PortOrDefaultFallsBackToTheScheme)
{
    EXPECT_EQ(Url::parse("https://h/").value().port_or_default(), 443);
    EXPECT_EQ(Url::parse("http://h:8080/").value().port_or_default(), 8080);
    EXPECT_EQ(Url::parse("ssh://h/").value().port_or_default(), std::nullopt);
}

TEST(RemoteUrl, RelativeReferenceResolvesAgainstBase)
{
    auto base = Url::parse("https://host/team/repo.git/info/refs?service=git-upload-pack");
    ASSERT_OK(base);
    auto resolved = Url::parse("../git-upload-pack", base.value());
    ASSERT_OK(resolved);
    EXPECT_EQ(resolved.value().href(), "https://host/team/repo.git/git-upload-pack");
}

// ---------------------------------------------------------------------------------------------
// Setting the user name and password.

TEST(UrlCredentials, SettersEncodeWithTheUserinfoSet)
{
    auto parsed = Url::parse("https://git.example.com/r.git");
    ASSERT_OK(parsed);
    Url url = parsed.release_value();
    url.set_username("first last@corp:x/y");
    url.set_password("p@ss:w%rd");
    EXPECT_EQ(url.username(), "first%20last%40corp%3Ax%2Fy");
    EXPECT_EQ(url.password(), "p%40ss%3Aw%rd");
    EXPECT_EQ(url.href(),
              "https://first%20last%40corp%3Ax%2Fy:p%40ss%3Aw%rd@git.example.com/r.git");
    EXPECT_EQ(percent_decode(url.username()), "first last@corp:x/y");

    // The serialisation reads back to the same credentials.
    auto reparsed = Url::parse(url.href());
    ASSERT_OK(reparsed);
    EXPECT_EQ(reparsed.value().username(), url.username());
    EXPECT_EQ(reparsed.value().password(), url.password());

    url.set_username("");
    url.set_password("");
    EXPECT_EQ(url.href(), "https://git.example.com/r.git");
}

TEST(UrlCredentials, UrlsWithoutAHostTakeNoCredentials)
{
    for (char const* input : {"file:///srv/repo.git", "file://server/share", "sc:/path"}) {
        auto parsed = Url::parse(input);
        ASSERT_OK(parsed);
        Url url = parsed.release_value();
        EXPECT_FALSE(url.can_have_credentials()) << input;
        url.set_username("alice");
        url.set_password("secret");
        EXPECT_EQ(url.href(), input);
    }
    EXPECT_TRUE(Url::parse("ssh://host/r").value().can_have_credentials());
}

TEST(UrlPercentDecode, DecodesValidEscapesOnly)
{
    EXPECT_EQ(percent_decode("a%2Fb%2fc"), "a/b/c");
    EXPECT_EQ(percent_decode("%41%zz%4"), "A%zz%4");
    EXPECT_EQ(percent_decode("%E2%82%AC%00"), std::string("\xE2\x82\xAC\0", 4));
}

} // namespace
} // namespace git_client::url
