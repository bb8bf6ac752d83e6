// labels: http network
#include "transport/credential_helper.h"

#include "tests/support/test_support.h"
#include "transport/credential_scope.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace git_client {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

struct ParseCase {
    char const* name;
    std::string text;
    std::string shell_command;
    std::string program;
    std::vector<std::string> arguments;
    bool shell_only = false;
    std::string error;
};

TEST(CredentialHelperParse, Table)
{
    ParseCase const cases[] = {
        {"git_helper", "store", "git credential-store", "git", {"credential-store"}},
        {"git_helper_with_arguments_trimmed",
         "  cache --timeout 60 \n",
         "git credential-cache --timeout 60",
         "git",
         {"credential-cache", "--timeout", "60"}},
        {"quoted_arguments",
         "store --file \"a b\" 'c d' e\\ f",
         "git credential-store --file \"a b\" 'c d' e\\ f",
         "git",
         {"credential-store", "--file", "a b", "c d", "e f"}},
        {"double_quotes_keep_other_backslashes",
         "store \"a\\b\\\"c\"",
         "git credential-store \"a\\b\\\"c\"",
         "git",
         {"credential-store", "a\\b\"c"}},
        {"empty_quoted_word",
         "store ''",
         "git credential-store ''",
         "git",
         {"credential-store", ""}},
        {"absolute_path",
         "/usr/local/bin/helper -v 'x y'",
         "/usr/local/bin/helper -v 'x y'",
         "/usr/local/bin/helper",
         {"-v", "x y"}},
        {"shell_helper",
         "!f() { echo password=x; }; f",
         "f() { echo password=x; }; f",
         "",
         {},
         true},
        {"shell_helper_untrimmed", "! echo hi ", " echo hi ", "", {}, true},
        {"windows_path_unquoted",
         "C:\\tools\\helper.exe --opt",
         "'C:\\tools\\helper.exe' --opt",
         "C:\\tools\\helper.exe",
         {"--opt"}},
        {"windows_path_quoted",
         "\"C:\\Program Files\\helper.exe\" --opt 'a b'",
         "'C:\\Program Files\\helper.exe' --opt 'a b'",
         "C:\\Program Files\\helper.exe",
         {"--opt", "a b"}},
        {"windows_path_with_apostrophe",
         "D:/it's/h.exe",
         "'D:/it'\\''s/h.exe'",
         "D:/it's/h.exe",
         {}},
        {"windows_unc_path",
         "\\\\server\\share\\h.exe",
         "'\\\\server\\share\\h.exe'",
         "\\\\server\\share\\h.exe",
         {}},
        {"unterminated_executable_quote",
         "\"C:\\tools\\h.exe --opt",
         "",
         "",
         {},
         false,
         "unterminated Git helper executable quote"},
        {"executable_quote_not_at_boundary",
         "'C:\\tools\\h.exe'x",
         "",
         "",
         {},
         false,
         "Git helper executable quote must end at an argument boundary"},
        {"unbalanced_single_quote",
         "store 'oops",
         "",
         "",
         {},
         false,
         "invalid quoting in Git credential helper"},
        {"unbalanced_double_quote",
         "/bin/helper \"oops",
         "",
         "",
         {},
         false,
         "invalid quoting in Git credential helper"},
        {"trailing_backslash",
         "store \\",
         "",
         "",
         {},
         false,
         "invalid quoting in Git credential helper"},
        {"windows_arguments_unbalanced",
         "C:\\h.exe 'x",
         "",
         "",
         {},
         false,
         "invalid quoting in Git credential helper"},
        {"only_whitespace", "  \t ", "", "", {}, false, "empty Git credential helper"},
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        auto parsed = parse_credential_helper(row.text);
        if (!row.error.empty()) {
            ASSERT_TRUE(parsed.is_error());
            EXPECT_EQ(parsed.error().message(), row.error);
            continue;
        }
        ASSERT_OK(parsed);
        EXPECT_EQ(parsed.value().shell_command, row.shell_command);
        EXPECT_EQ(parsed.value().shell_only, row.shell_only);
        if (!row.shell_only) {
            EXPECT_EQ(parsed.value().program, row.program);
            EXPECT_EQ(parsed.value().arguments, row.arguments);
        }
    }
}

TEST(CredentialHelperShellSyntax, Table)
{
    struct Case {
        char const* command;
        bool shell;
    } const cases[] = {
        {"git credential-store --file /tmp/x", false},
        {"git credential-store --file ~/x", true},
        {"git credential-store --file '~/x'", false},
        {"git credential-store --file \"~/x\"", false},
        {"git credential-store --file \\~/x", false},
        {"git credential-store --file \"$HOME/x\"", true},
        {"git credential-store --file '$HOME/x'", false},
        {"helper \"`id`\"", true},
        {"helper a;b", true},
        {"helper \"a;b\"", false},
        {"helper a\\;b", false},
        {"helper a|b", true},
        {"helper a&b", true},
        {"helper a>b", true},
        {"helper <a", true},
        {"helper *.txt", true},
        {"helper a?", true},
        {"helper [ab]", true},
        {"helper (a)", true},
        {"helper --opt=1 -v", false},
        {"'C:\\it'\\''s\\h.exe' --opt", false},
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(has_shell_syntax(row.command), row.shell);
    }
}

TEST(CredentialHelperOutput, FirstAnswerWins)
{
    struct Case {
        char const* name;
        std::optional<std::string> known_username;
        std::string output;
        std::optional<std::string> username;
        std::optional<std::string> password;
    } const cases[] = {
        {"both", std::nullopt, "username=bob\npassword=pw\n", "bob", "pw"},
        {"first_username_counts", std::nullopt, "username=first\nusername=second\npassword=pw\n",
         "first", "pw"},
        {"first_password_counts", std::nullopt, "password=one\npassword=two\n", std::nullopt,
         "one"},
        {"crlf_line_ends", std::nullopt, "username=bob\r\npassword=pw\r\n", "bob", "pw"},
        {"value_keeps_equals_signs", std::nullopt, "password=a=b\n", std::nullopt, "a=b"},
        {"other_lines_ignored", std::nullopt, "quit=1\nprotocol=https\n username=x\nfoo\n",
         std::nullopt, std::nullopt},
        {"no_final_newline", std::nullopt, "password=pw", std::nullopt, "pw"},
        {"known_username_kept", "alice", "username=mallory\npassword=pw\n", "alice", "pw"},
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        HelperCredentials credentials;
        credentials.username = row.known_username;
        read_helper_output(row.output, credentials);
        EXPECT_EQ(credentials.username, row.username);
        EXPECT_EQ(credentials.password, row.password);
    }
}

TEST(CredentialHelperRequest, Text)
{
    CredentialScope scope;
    scope.protocol = "https";
    scope.host = "example.com:8443";
    auto plain = credential_request_text(scope, std::nullopt);
    ASSERT_OK(plain);
    EXPECT_EQ(plain.value(), "protocol=https\nhost=example.com:8443\n\n");

    scope.path = "org/repo.git";
    auto full = credential_request_text(scope, std::string("bob"));
    ASSERT_OK(full);
    EXPECT_EQ(full.value(),
              "protocol=https\nhost=example.com:8443\npath=org/repo.git\nusername=bob\n\n");

    for (std::string bad : {std::string("bob\n"), std::string("bob\rx"), std::string("bo\0b", 4)}) {
        auto refused = credential_request_text(scope, bad);
        ASSERT_TRUE(refused.is_error());
        EXPECT_EQ(refused.error().message(), "invalid credential username");
    }
}

// Real helper programs: shell scripts written per test, and Git's own credential-store.
class CredentialHelperRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::isolate_git_configuration(); }

    void TearDown() override
    {
        if (m_saved_path)
            ::setenv("PATH", m_saved_path->c_str(), 1);
    }

    // An executable script in the test directory; returns its absolute path.
    std::string script(std::string const& name, std::string const& body)
    {
        fs::path path = m_dir.path() / name;
        write_file(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    // Makes "sh" impossible to find: PATH holds only a directory with a "git" link.
    void hide_shell()
    {
        m_saved_path = std::getenv("PATH");
        fs::path bin = m_dir.path() / "bin-without-sh";
        fs::create_directories(bin);
        fs::create_symlink("/usr/bin/git", bin / "git");
        ::setenv("PATH", bin.c_str(), 1);
    }

    CredentialScope scope(std::vector<std::string> helpers,
                          std::optional<std::string> username = std::nullopt)
    {
        CredentialScope result;
        result.url_text = "https://example.com/repo.git";
        result.protocol = "https";
        result.host = "example.com";
        result.username = std::move(username);
        result.helpers = std::move(helpers);
        return result;
    }

    static auto deadline(std::chrono::milliseconds budget = 5s)
    {
        return std::chrono::steady_clock::now() + budget;
    }

    TempDir m_dir;
    std::optional<std::string> m_saved_path;
};

TEST_F(CredentialHelperRun, SkipsFailingHelperAndCarriesUserName)
{
    std::string log = (m_dir.path() / "third.log").string();
    std::string first = script("first", "cat >/dev/null; echo username=bob\n");
    std::string second = script("second", "cat >/dev/null; echo password=wrong; exit 1\n");
    std::string third =
        script("third", "cat >" + log + "; echo \"$@\" >>" + log + "; echo password=pw\n");
    auto answer = ask_credential_helpers(scope({first, second, third}), deadline());
    ASSERT_OK(answer);
    EXPECT_EQ(answer.value().username, "bob");
    EXPECT_EQ(answer.value().password, "pw");
    // The third helper was asked with the name learned so far, and only ever with "get".
    EXPECT_EQ(testing::read_file(log), "protocol=https\nhost=example.com\nusername=bob\n\nget\n");
}

TEST_F(CredentialHelperRun, StopsAtFirstCompleteAnswer)
{
    std::string marker = (m_dir.path() / "second-ran").string();
    std::string first =
        script("first", "echo username=ann; echo username=other; echo password=pw\n");
    std::string second = script("second", "touch " + marker + "; echo password=late\n");
    auto answer = ask_credential_helpers(scope({first, second}), deadline());
    ASSERT_OK(answer);
    EXPECT_EQ(answer.value().username, "ann");
    EXPECT_EQ(answer.value().password, "pw");
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(CredentialHelperRun, KnownUserNameWithPasswordOnlyHelper)
{
    std::string helper = script("helper", "echo username=other; echo password=pw\n");
    auto answer = ask_credential_helpers(scope({helper}, "alice"), deadline());
    ASSERT_OK(answer);
    EXPECT_EQ(answer.value().username, "alice");
    EXPECT_EQ(answer.value().password, "pw");
}

TEST_F(CredentialHelperRun, GitCredentialStore)
{
    fs::path store = m_dir.path() / "store";
    write_file(store, "https://carol:s3cret@example.com\nhttps://dave:other@example.org\n");
    auto answer = ask_credential_helpers(scope({"store --file " + store.string()}), deadline());
    ASSERT_OK(answer);
    EXPECT_EQ(answer.value().username, "carol");
    EXPECT_EQ(answer.value().password, "s3cret");
}

TEST_F(CredentialHelperRun, ShellHelper)
{
    auto answer = ask_credential_helpers(
        scope({"!f() { test \"$1\" = get && echo username=u && echo password=p; }; f"}),
        deadline());
    ASSERT_OK(answer);
    EXPECT_EQ(answer.value().username, "u");
    EXPECT_EQ(answer.value().password, "p");
}

TEST_F(CredentialHelperRun, Failures)
{
    struct Case {
        char const* name;
        std::string body;
        std::chrono::milliseconds budget;
        char const* error;
    } const cases[] = {
        {"sleeps_past_budget", "exec sleep 10\n", 300ms,
         "Git credential helper failed or timed out"},
        {"output_too_large", "head -c 70000 /dev/zero | tr '\\0' a\n", 5s,
         "Git credential helper failed or timed out"},
        {"invalid_utf8", "printf 'username=\\377\\npassword=x\\n'\n", 5s,
         "Git credential helper returned invalid text"},
        {"no_time_left", "echo password=x\n", -1ms, "Git credential helper timed out"},
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        std::string helper = script(row.name, row.body);
        auto answer = ask_credential_helpers(scope({helper}), deadline(row.budget));
        ASSERT_TRUE(answer.is_error());
        EXPECT_EQ(answer.error().message(), row.error);
    }
}

TEST_F(CredentialHelperRun, NameWithLineBreakRefusedBeforeAsking)
{
    std::string marker = (m_dir.path() / "ran").string();
    std::string first = script("first", "printf 'username=a\\rb\\n'\n");
    std::string second = script("second", "touch " + marker + "\n");
    auto answer = ask_credential_helpers(scope({first, second}), deadline());
    ASSERT_TRUE(answer.is_error());
    EXPECT_EQ(answer.error().message(), "invalid credential username");
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(CredentialHelperRun, WithoutShellPlainCommandsRunDirectly)
{
    std::string log = (m_dir.path() / "args").string();
    std::string helper =
        script("helper", "echo \"$@\" >" + log + "; echo username=u; echo password=p\n");
    fs::path store = m_dir.path() / "store";
    write_file(store, "https://erin:pw2@example.com\n");
    hide_shell();

    auto direct = ask_credential_helpers(scope({helper + " --plain"}), deadline());
    ASSERT_OK(direct);
    EXPECT_EQ(direct.value().password, "p");
    EXPECT_EQ(testing::read_file(log), "--plain get\n");

    auto git_helper = ask_credential_helpers(scope({"store --file " + store.string()}), deadline());
    ASSERT_OK(git_helper);
    EXPECT_EQ(git_helper.value().username, "erin");
    EXPECT_EQ(git_helper.value().password, "pw2");
}

TEST_F(CredentialHelperRun, WithoutShellExpansionIsRefused)
{
    hide_shell();
    for (std::string helper :
         {"store --file ~/.git-credentials", "!echo password=x", "store --file \"$HOME/x\""}) {
        SCOPED_TRACE(helper);
        auto answer = ask_credential_helpers(scope({helper}), deadline());
        ASSERT_TRUE(answer.is_error());
        EXPECT_EQ(answer.error().message(),
                  "configured Git credential helper requires an installed shell for expansion");
    }
}

} // namespace
} // namespace git_client
