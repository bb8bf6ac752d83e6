// labels: ssh network
// How SSH remotes (URL and scp-like) become a host, port, user, path and remote command.
#include "transport/ssh_target.h"

#include "tests/support/ssh_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace git_client {
namespace {

using testing::ScopedEnvironment;

struct TargetCase {
    char const* name;
    std::string url;
    // Expected host, port, user and path; empty host means an error is expected.
    std::string host;
    uint16_t port = 22;
    std::string user;
    std::string path;
    std::string error;
    std::optional<std::string> configured_username = std::nullopt;
    std::optional<std::string> user_variable = std::string("envuser");
    std::optional<std::string> username_variable = std::nullopt;
};

TargetCase ok(char const* name, std::string url, std::string host, uint16_t port, std::string user,
              std::string path)
{
    return {name, std::move(url), std::move(host), port, std::move(user), std::move(path), {}};
}

TargetCase fails(char const* name, std::string url, std::string error)
{
    return {name, std::move(url), {}, 22, {}, {}, std::move(error)};
}

std::vector<TargetCase> target_cases()
{
    constexpr char invalid[] = "invalid SSH host, username, or repository path";
    std::vector<TargetCase> cases = {
        ok("ScpLike", "git@server:org/repo.git", "server", 22, "git", "org/repo.git"),
        ok("UrlWithPort", "ssh://git@server:2222/org/repo.git", "server", 2222, "git",
           "/org/repo.git"),
        ok("GitPlusSsh", "git+ssh://git@server/r.git", "server", 22, "git", "/r.git"),
        ok("SshPlusGit", "ssh+git://git@server/r.git", "server", 22, "git", "/r.git"),
        ok("SchemeCaseIgnored", "SSH://git@server/r.git", "server", 22, "git", "/r.git"),
        ok("LastAtSeparatesUser", "a@b@server:repo", "server", 22, "a@b", "repo"),
        ok("BracketedHost", "[::1]:repo.git", "::1", 22, "envuser", "repo.git"),
        ok("UserAndBracketedHost", "git@[fe80::1]:x", "fe80::1", 22, "git", "x"),
        ok("UrlIpv6Host", "ssh://git@[::1]:2222/r", "::1", 2222, "git", "/r"),
        ok("RootPath", "ssh://git@server/", "server", 22, "git", "/"),
        ok("HomePath", "ssh://git@server/~/repo", "server", 22, "git", "~/repo"),
        ok("OtherUsersHome", "ssh://git@server/~alice/repo", "server", 22, "git", "~alice/repo"),
        ok("PercentDecoded", "ssh://us%65r@server/p%20q", "server", 22, "user", "/p q"),
        ok("UnicodePathDecoded", "ssh://git@server/caf%C3%A9", "server", 22, "git", "/caf\xc3\xa9"),
        ok("ScpLikeKeepsPercent", "git@server:%41", "server", 22, "git", "%41"),
        ok("ScpLikeBracketsInPath", "git@example.com:team/repo[old].git", "example.com", 22, "git",
           "team/repo[old].git"),
        ok("ScpLikeBracketedHostAndBracketsInPath", "git@[::1]:a[1]:b", "::1", 22, "git", "a[1]:b"),
        ok("ScpLikePathLooksBracketed", "server:[x]:y", "server", 22, "envuser", "[x]:y"),
        ok("ScpLikeWithSpaces", "git@server:my repo.git", "server", 22, "git", "my repo.git"),
        ok("UserFromEnvironment", "server:repo", "server", 22, "envuser", "repo"),
        ok("EmptyUserFromEnvironment", "@server:repo", "server", 22, "envuser", "repo"),
        ok("UrlWithEmptyPassword", "ssh://git:@server/r", "server", 22, "git", "/r"),
        fails("EmptyPath", "ssh://git@server", invalid),
        fails("ScpLikeEmptyPath", "git@server:", invalid),
        fails("ScpLikeEmptyHost", "git@:repo", invalid),
        fails("PathLooksLikeOption", "server:-oProxyCommand=x", invalid),
        fails("UrlPathLooksLikeOption", "ssh://git@server:22-oProxyCommand=x/r", "invalid SSH URL"),
        fails("ControlCharacterInPath", "git@server:re\x01po", invalid),
        fails("DeleteInUser", "gi\x7ft@server:repo", invalid),
        fails("C1ControlInHost", "git@ser\xc2\x85ver:repo", invalid),
        fails("EscapedControlInPath", "ssh://git@server/a%0Ab", invalid),
        fails("Password", "ssh://git:secret@server/r", "unsupported SSH URL components"),
        fails("Query", "ssh://git@server/r?x=1", "unsupported SSH URL components"),
        fails("EmptyQuery", "ssh://git@server/r?", "unsupported SSH URL components"),
        fails("Fragment", "ssh://git@server/r#top", "unsupported SSH URL components"),
        fails("OtherScheme", "http://git@server/r", "unsupported SSH URL components"),
        fails("UnparsableUrl", "ssh://git@[::1/r", "invalid SSH URL"),
        fails("NoHost", "ssh:///srv/repo", "SSH URL has no host"),
        fails("TruncatedEscape", "ssh://git@server/a%2", "invalid percent escape in SSH URL"),
        fails("BadEscape", "ssh://git@server/a%zz", "invalid percent escape in SSH URL"),
        fails("EscapedNonUtf8", "ssh://git@server/%ff", "SSH URL is not UTF-8"),
        fails("RawNonUtf8", "git@server:\xff", "SSH URL is not UTF-8"),
        fails("NoSeparator", "server", "SSH remote must have host:path or ssh:// form"),
        fails("BracketWithoutClose", "git@[::1:repo",
              "SSH remote must have host:path or ssh:// form"),
    };

    TargetCase configured = ok("ConfiguredUsername", "server:repo", "server", 22, "carol", "repo");
    configured.configured_username = "carol";
    cases.push_back(configured);
    TargetCase url_user_wins =
        ok("UrlUserBeatsConfiguredOne", "git@server:repo", "server", 22, "git", "repo");
    url_user_wins.configured_username = "carol";
    cases.push_back(url_user_wins);
    TargetCase empty_configured =
        ok("EmptyConfiguredUsernameSkipped", "server:repo", "server", 22, "envuser", "repo");
    empty_configured.configured_username = "";
    cases.push_back(empty_configured);
    TargetCase username_variable =
        ok("UsernameVariable", "server:repo", "server", 22, "winuser", "repo");
    username_variable.user_variable = std::nullopt;
    username_variable.username_variable = "winuser";
    cases.push_back(username_variable);
    TargetCase non_utf8_user =
        ok("NonUtf8UserVariableSkipped", "server:repo", "server", 22, "winuser", "repo");
    non_utf8_user.user_variable = "\xff";
    non_utf8_user.username_variable = "winuser";
    cases.push_back(non_utf8_user);
    TargetCase nobody = fails("NoUserAnywhere", "server:repo", "SSH remote needs a username");
    nobody.user_variable = std::nullopt;
    cases.push_back(nobody);
    return cases;
}

// Failure messages name the row rather than dumping its bytes.
void PrintTo(TargetCase const& row, std::ostream* out)
{
    *out << row.name;
}

class SshTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(SshTargetTest, Parses)
{
    TargetCase const& row = GetParam();
    ScopedEnvironment user("USER", row.user_variable);
    ScopedEnvironment username("USERNAME", row.username_variable);
    auto target = parse_ssh_target(row.url, GIT_SERVICE_UPLOADPACK_LS, row.configured_username);
    if (!row.error.empty()) {
        ASSERT_TRUE(target.is_error())
            << "parsed as host " << target.value().host << " path " << target.value().path;
        EXPECT_EQ(target.error().chain(), row.error);
        return;
    }
    ASSERT_OK(target);
    EXPECT_EQ(target.value().host, row.host);
    EXPECT_EQ(target.value().port, row.port);
    EXPECT_EQ(target.value().user, row.user);
    EXPECT_EQ(target.value().path, row.path);
}

INSTANTIATE_TEST_SUITE_P(Remotes, SshTargetTest, ::testing::ValuesIn(target_cases()),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(SshCommandTest, QuotesThePathForTheService)
{
    struct CommandCase {
        git_smart_service_t service;
        std::string path;
        std::string command;
    };
    CommandCase const cases[] = {
        {GIT_SERVICE_UPLOADPACK_LS, "/srv/repo.git", "git-upload-pack '/srv/repo.git'"},
        {GIT_SERVICE_UPLOADPACK, "/srv/repo.git", "git-upload-pack '/srv/repo.git'"},
        {GIT_SERVICE_RECEIVEPACK_LS, "it's.git", "git-receive-pack 'it'\\''s.git'"},
        {GIT_SERVICE_RECEIVEPACK, "a b;$(rm -rf x)`y`", "git-receive-pack 'a b;$(rm -rf x)`y`'"},
        {GIT_SERVICE_UPLOADPACK_LS, "''", "git-upload-pack ''\\'''\\'''"},
    };
    for (auto const& row : cases)
        EXPECT_EQ(ssh_remote_command(row.service, row.path), row.command) << row.path;

    auto target = parse_ssh_target("git@server:it's.git", GIT_SERVICE_RECEIVEPACK_LS, std::nullopt);
    ASSERT_OK(target);
    EXPECT_EQ(target.value().command, "git-receive-pack 'it'\\''s.git'");
}

TEST(PercentDecodeSshTest, DecodesEscapesOfEitherCase)
{
    auto decoded = percent_decode_ssh("%41%6a%4A/%2F%25");
    ASSERT_OK(decoded);
    EXPECT_EQ(decoded.value(), "AjJ//%");
    EXPECT_EQ(percent_decode_ssh("100%").error().chain(), "invalid percent escape in SSH URL");
    EXPECT_EQ(percent_decode_ssh("%c3").error().chain(), "SSH URL is not UTF-8");
}

} // namespace
} // namespace git_client
