// labels: http network
#include "transport/credential_scope.h"

#include "git2/git2.h"
#include "tests/support/test_support.h"
#include "url/url.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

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
        // As in git, a more specific section does not move its helpers after a general one's.
        {"sections_in_configuration_order",
         "https://example.com/org/repo.git",
         "",
         "[credential]\n helper = one\n"
         "[credential \"https://example.com/org/repo.git\"]\n helper = three\n"
         "[credential \"https://example.com\"]\n helper = two\n",
         {"one", "three", "two"}},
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
        {"last_user_name_in_configuration_order",
         "https://example.com/org/repo.git",
         "",
         "[credential \"https://example.com/org\"]\n username = specific\n"
         "[credential]\n username = general\n",
         {},
         "general"},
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

// A remote that is only an origin matches its origin section once, with or without the
// root "/", so the helper configured there is asked once.
TEST_F(CredentialScopeTest, OriginSectionOnlyOnceWhenUrlIsTheOrigin)
{
    TempDir dir;
    auto config =
        layered_config(dir, "", "[credential \"http://127.0.0.1:8080\"]\n helper = origin\n");
    for (char const* url : {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"}) {
        SCOPED_TRACE(url);
        auto scope = scope_for(url, config.get());
        ASSERT_OK(scope);
        EXPECT_EQ(scope.value().helpers, std::vector<std::string>{"origin"});
    }
}

// One credential section: its URL as the user spelled it and the name of its helper.
struct Section {
    std::string url;
    std::string helper;
};

struct GitMatchCase {
    char const* name;
    std::string remote;
    std::vector<Section> sections;
    bool use_http_path = false;
    // The helpers git asks, in order; "any" is the one configured without a URL.
    std::vector<std::string> helpers;
};

// A helper that only logs its name, so git goes on to ask the next one.
std::string logging_helper(std::string const& name, std::filesystem::path const& log)
{
    return "!echo " + name + " >>" + log.string();
}

// `text` in double quotes, as a configuration file writes a section's URL or a value.
std::string config_quoted(std::string const& text)
{
    std::string result = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            result += '\\';
        result += c;
    }
    return result + "\"";
}

// The names of the helpers `git credential fill` asks for `remote` under the configuration
// `file`, in the order it asks them.
std::vector<std::string> helpers_git_asks(std::string const& remote,
                                          std::filesystem::path const& file,
                                          std::filesystem::path const& log)
{
    auto result =
        testing::run_command({"git", "credential", "fill"}, {},
                             {"GIT_CONFIG_GLOBAL=" + file.string()}, "url=" + remote + "\n\n");
    // No helper answers, so git ends at the prompt it may not show.
    EXPECT_NE(result.err.find("terminal prompts disabled"), std::string::npos) << result.err;
    std::vector<std::string> names;
    std::istringstream lines(testing::read_file(log));
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(0, line.find(' ')));
    return names;
}

// Sections spelled in every way git accepts are found, and no others: the git CLI reading
// the same configuration is the reference for which helpers apply and in which order.
TEST_F(CredentialScopeTest, SectionsMatchAsGitMatchesThem)
{
    GitMatchCase const cases[] = {
        {"default_https_port_in_the_section",
         "https://example.com/x",
         {{"https://example.com:443/x", "port_path"},
          {"https://example.com:443", "port"},
          {"https://example.com:8443", "other_port"}},
         false,
         {"any", "port_path", "port"}},
        {"default_http_port_in_the_remote",
         "http://example.com:80/x",
         {{"http://example.com", "origin"},
          {"http://EXAMPLE.com:80/x/", "port_path"},
          {"https://example.com", "https"}},
         false,
         {"any", "origin", "port_path"}},
        {"upper_case_scheme_and_host",
         "https://example.com/Repo",
         {{"HTTPS://Example.COM/Repo", "upper"},
          {"https://EXAMPLE.com", "upper_host"},
          {"https://example.com/repo", "path_case"}},
         false,
         {"any", "upper", "upper_host"}},
        {"upper_case_remote",
         "https://Example.COM/Repo",
         {{"https://example.com/Repo", "lower"}, {"https://example.com/repo", "path_case"}},
         false,
         {"any", "lower"}},
        {"literal_space_in_the_remote",
         "http://127.0.0.1:8080/auth/my repo.git",
         {{"http://127.0.0.1:8080/auth/my repo.git", "literal"},
          {"http://127.0.0.1:8080/auth/my%20repo.git", "encoded"},
          {"http://127.0.0.1:8080/auth/my", "word"}},
         false,
         {"any", "literal", "encoded"}},
        {"encoded_space_in_the_remote",
         "https://example.com/my%20repo.git",
         {{"https://example.com/my repo.git", "literal"},
          {"https://example.com/%6Dy%20repo.git", "encoded_letter"},
          {"https://example.com/my%2520repo.git", "encoded_percent"}},
         false,
         {"any", "literal", "encoded_letter"}},
        {"escaped_delimiter_stays_escaped",
         "https://example.com/a!b/r",
         {{"https://example.com/a!b", "literal"}, {"https://example.com/a%21b", "escaped"}},
         false,
         {"any", "escaped"}},
        {"trailing_slash",
         "https://example.com/org/repo.git/",
         {{"https://example.com/org/repo.git", "exact"},
          {"https://example.com/org/repo.git/", "slash"},
          {"https://example.com/org/", "folder"},
          {"https://example.com/or", "not_at_slash"}},
         false,
         {"any", "exact", "slash", "folder"}},
        {"path_prefix",
         "https://example.com//org/repo.git",
         {{"https://example.com/org", "folder"},
          {"https://example.com/org/repo", "not_at_slash"},
          {"https://example.com/other", "other"},
          {"https://example.com/a/../org/./repo.git", "dots"},
          {"https://example.com/", "root"}},
         false,
         {"any", "folder", "dots", "root"}},
        {"path_prefix_with_use_http_path",
         "https://example.com/org/repo.git",
         {{"https://example.com/org", "folder"},
          {"https://example.com/org/repo.git/more", "longer"},
          {"https://example.com", "origin"}},
         true,
         {"any", "folder", "origin"}},
        {"user_name",
         "https://bob@example.com/r",
         {{"https://bob@example.com", "bob"},
          {"https://alice@example.com", "alice"},
          {"https://example.com", "anyone"}},
         false,
         {"any", "bob", "anyone"}},
        {"user_name_section_needs_one_in_the_remote",
         "https://example.com/r",
         {{"https://bob@example.com", "bob"}},
         false,
         {"any"}},
        {"wildcard_host_label",
         "https://git.example.com/r",
         {{"https://*.example.com", "one_label"},
          {"https://*.com", "too_few_labels"},
          {"https://*.*.com", "two_labels"}},
         false,
         {"any", "one_label", "two_labels"}},
        {"partial_sections",
         "https://example.com/r",
         {{"example.com", "host"},
          {"https://", "scheme"},
          {"http://", "other_scheme"},
          {"example.com/r", "host_path"},
          {"example.com:443", "default_port"}},
         false,
         {"any", "host", "scheme", "host_path"}},
        {"other_host_or_port",
         "https://example.com:8443/r",
         {{"https://example.com", "no_port"},
          {"https://example.org:8443", "other_host"},
          {"http://example.com:8443", "other_scheme"},
          {"https://example.com:8443/", "same"}},
         false,
         {"any", "same"}},
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        std::filesystem::path file = dir.path() / "config";
        std::filesystem::path log = dir.path() / "log";
        std::map<std::string, std::string> texts = {{"any", logging_helper("any", log)}};
        std::string text = "[credential]\n\thelper = " + config_quoted(texts["any"]) + "\n";
        if (row.use_http_path)
            text += "\tuseHttpPath = true\n";
        for (auto const& section : row.sections) {
            texts[section.helper] = logging_helper(section.helper, log);
            text += "[credential " + config_quoted(section.url) +
                    "]\n\thelper = " + config_quoted(texts[section.helper]) + "\n";
        }
        write_file(file, text);

        auto asked = helpers_git_asks(row.remote, file, log);
        EXPECT_EQ(asked, row.helpers) << "git";
        std::vector<std::string> expected;
        for (auto const& name : asked)
            expected.push_back(texts[name]);

        git_config* raw = nullptr;
        ASSERT_EQ(git_config_open_ondisk(&raw, file.c_str()), 0);
        ConfigPtr config(raw);
        auto scope = scope_for(row.remote, config.get());
        ASSERT_OK(scope);
        EXPECT_EQ(scope.value().helpers, expected);
        EXPECT_EQ(scope.value().path.has_value(), row.use_http_path);
    }
}

} // namespace
} // namespace git_client
