// labels: http network
#include "transport/credential_scope.h"

#include "git2/git2.h"
#include "tests/support/test_support.h"
#include "url/url.h"

#include <gtest/gtest.h>

namespace git_client {
namespace {

using testing::TempDir;
using testing::write_file;

// A configuration of two files, global then local, as a repository would see them.
ConfigPtr layered_config(TempDir const& dir, std::string const& global, std::string const& local)
{
    write_file(dir.path() / "global", global);
    write_file(dir.path() / "local", local);
    git_config* config = nullptr;
    EXPECT_EQ(git_config_new(&config), 0);
    ConfigPtr owned(config);
    EXPECT_EQ(git_config_add_file_ondisk(config, (dir.path() / "global").c_str(),
                                         GIT_CONFIG_LEVEL_GLOBAL, nullptr, 0),
              0);
    EXPECT_EQ(git_config_add_file_ondisk(config, (dir.path() / "local").c_str(),
                                         GIT_CONFIG_LEVEL_LOCAL, nullptr, 0),
              0);
    return owned;
}

Result<CredentialScope> scope_for(std::string const& url_text, git_config* config)
{
    auto url = TRY(url::Url::parse(url_text));
    return build_credential_scope(url_text, url, config);
}

struct ScopeCase {
    char const* name;
    std::string url;
    std::string global;
    std::string local;
    std::vector<std::string> helpers;
    std::optional<std::string> username;
    std::optional<std::string> path;
    std::string host = "example.com";
};

class CredentialScopeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::isolate_git_configuration(); }
};

TEST_F(CredentialScopeTest, Table)
{
    ScopeCase const cases[] = {
        {"general_origin_then_url",
         "https://example.com/org/repo.git",
         "",
         "[credential]\n helper = one\n"
         "[credential \"https://example.com/org/repo.git\"]\n helper = three\n"
         "[credential \"https://example.com\"]\n helper = two\n",
         {"one", "two", "three"}},
        {"url_with_a_space_is_looked_up_as_serialised",
         "https://example.com/my repo.git",
         "[credential]\n helper = general\n",
         "[credential \"https://example.com/my%20repo.git\"]\n helper = spaced\n",
         {"general", "spaced"}},
        {"levels_in_configuration_order",
         "https://example.com/r",
         "[credential]\n helper = global\n",
         "[credential]\n helper = local\n",
         {"global", "local"}},
        {"empty_value_clears_earlier_sections",
         "https://example.com/org/repo.git",
         "[credential]\n helper = store\n",
         "[credential \"https://example.com/org/repo.git\"]\n helper =\n",
         {}},
        {"empty_value_then_new_helper",
         "https://example.com/r",
         "",
         "[credential]\n helper = a\n helper =\n helper = b\n",
         {"b"}},
        {"key_without_value_clears_like_an_empty_one",
         "https://example.com/r",
         "[credential]\n helper = global\n",
         "[credential]\n helper = a\n helper\n helper = b\n",
         {"b"}},
        {"other_hosts_and_ports_ignored",
         "https://example.com/r",
         "",
         "[credential \"https://example.org\"]\n helper = org\n"
         "[credential \"https://example.com:8443\"]\n helper = port\n"
         "[credential \"http://example.com\"]\n helper = plain\n",
         {}},
        {"default_port_elided",
         "https://example.com:443/r",
         "",
         "[credential \"https://example.com\"]\n helper = origin\n",
         {"origin"}},
        {"explicit_port_in_host_and_origin",
         "https://example.com:8443/r",
         "",
         "[credential \"https://example.com:8443\"]\n helper = port\n"
         "[credential \"https://example.com\"]\n helper = no-port\n",
         {"port"},
         std::nullopt,
         std::nullopt,
         "example.com:8443"},
        {"url_user_name_wins",
         "https://bob@example.com/r",
         "",
         "[credential]\n username = carol\n",
         {},
         "bob"},
        {"url_user_name_not_decoded", "https://a%40b@example.com/r", "", "", {}, "a%40b"},
        {"most_specific_user_name",
         "https://example.com/r",
         "[credential]\n username = general\n",
         "[credential \"https://example.com\"]\n username = origin\n",
         {},
         "origin"},
        {"use_http_path_strips_leading_slashes",
         "https://example.com//org/repo.git",
         "",
         "[credential \"https://example.com\"]\n useHttpPath = true\n",
         {},
         std::nullopt,
         "org/repo.git"},
        {"specific_use_http_path_false_wins",
         "https://example.com/org/repo.git",
         "",
         "[credential]\n useHttpPath = true\n"
         "[credential \"https://example.com/org/repo.git\"]\n useHttpPath = false\n",
         {}},
        {"unreadable_use_http_path_passed_over",
         "https://example.com/org/repo.git",
         "",
         "[credential]\n useHttpPath = true\n"
         "[credential \"https://example.com\"]\n useHttpPath = maybe\n",
         {},
         std::nullopt,
         "org/repo.git"},
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        auto config = layered_config(dir, row.global, row.local);
        auto scope = scope_for(row.url, config.get());
        ASSERT_OK(scope);
        EXPECT_EQ(scope.value().url_text, row.url);
        EXPECT_EQ(scope.value().protocol, "https");
        EXPECT_EQ(scope.value().host, row.host);
        EXPECT_EQ(scope.value().helpers, row.helpers);
        EXPECT_EQ(scope.value().username, row.username);
        EXPECT_EQ(scope.value().path, row.path);
    }
}

TEST_F(CredentialScopeTest, HelperThatIsNotTextFailsTheScope)
{
    TempDir dir;
    auto config = layered_config(dir, "", "[credential]\n helper = st\xff\xfeore\n");
    auto scope = scope_for("https://example.com/r", config.get());
    ASSERT_TRUE(scope.is_error());
    EXPECT_EQ(scope.error().message(), "Git credential helper is not valid text");
}

TEST_F(CredentialScopeTest, OriginSectionOnlyOnceWhenUrlIsTheOrigin)
{
    auto url = url::Url::parse("http://127.0.0.1:8080");
    ASSERT_OK(url);
    EXPECT_EQ(credential_sections("http://127.0.0.1:8080", url.value()),
              (std::vector<std::string>{"credential", "credential.http://127.0.0.1:8080"}));
    EXPECT_EQ(credential_sections("http://127.0.0.1:8080/", url.value()),
              (std::vector<std::string>{"credential", "credential.http://127.0.0.1:8080",
                                        "credential.http://127.0.0.1:8080/"}));
}

} // namespace
} // namespace git_client
