// labels: http network
#include "transport/remote_credentials.h"

#include "git2/git2.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <git2/sys/credential.h>
#include <gtest/gtest.h>

namespace git_client {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

constexpr unsigned all_types = GIT_CREDENTIAL_USERPASS_PLAINTEXT | GIT_CREDENTIAL_SSH_KEY |
                               GIT_CREDENTIAL_USERNAME | GIT_CREDENTIAL_DEFAULT;
constexpr char exhausted[] =
    "authentication failed: configure a Git credential helper or SSH agent";

// What one call of the callback produced.
struct Answer {
    int code = 0;
    git_credential_t type{};
    std::string username;
    std::string password;
    std::string error;
};

class RemoteCredentialsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::isolate_git_configuration(); }

    void SetUp() override
    {
        write_file(m_dir.path() / "config", "");
        git_config* config = nullptr;
        ASSERT_EQ(git_config_open_ondisk(&config, (m_dir.path() / "config").c_str()), 0);
        m_config.reset(config);
    }

    void set(std::string const& key, std::string const& value)
    {
        ASSERT_EQ(git_config_set_string(m_config.get(), key.c_str(), value.c_str()), 0);
    }

    // A helper answering with `output`; it also records what it was asked.
    std::string helper(std::string const& output)
    {
        fs::path script = m_dir.path() / "helper";
        write_file(script, "#!/bin/sh\ncat >" + (m_dir.path() / "asked").string() + "\nprintf '" +
                               output + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        return script.string();
    }

    Answer call(RemoteCredentials& credentials, char const* url, char const* username,
                unsigned allowed)
    {
        git_credential* raw = nullptr;
        Answer answer;
        answer.code = remote_credentials_callback(&raw, url, username, allowed, &credentials);
        CredentialPtr credential(raw);
        if (answer.code < 0) {
            git_error const* last = git_error_last();
            answer.error = last && last->message ? last->message : "";
            return answer;
        }
        answer.type = credential->credtype;
        if (answer.type == GIT_CREDENTIAL_USERPASS_PLAINTEXT) {
            auto* userpass = reinterpret_cast<git_credential_userpass_plaintext*>(credential.get());
            answer.username = userpass->username;
            answer.password = userpass->password;
        } else if (answer.type == GIT_CREDENTIAL_USERNAME) {
            answer.username =
                reinterpret_cast<git_credential_username*>(credential.get())->username;
        } else if (answer.type == GIT_CREDENTIAL_SSH_KEY) {
            answer.username = reinterpret_cast<git_credential_ssh_key*>(credential.get())->username;
        }
        return answer;
    }

    TempDir m_dir;
    ConfigPtr m_config;
};

TEST_F(RemoteCredentialsTest, EachMethodOnceThenRefusal)
{
    set("credential.helper", helper("username=helper-user\\npassword=pw\\n"));
    RemoteCredentials credentials(m_config.get());
    char const* url = "https://example.com/org/repo.git";

    auto first = call(credentials, url, "git", all_types);
    ASSERT_EQ(first.code, 0) << first.error;
    EXPECT_EQ(first.type, GIT_CREDENTIAL_USERPASS_PLAINTEXT);
    // The name libgit2 supplies is the one the helper is told and the one used.
    EXPECT_EQ(first.username, "git");
    EXPECT_EQ(first.password, "pw");
    EXPECT_EQ(testing::read_file(m_dir.path() / "asked"),
              "protocol=https\nhost=example.com\nusername=git\n\n");

    struct Step {
        git_credential_t type;
        char const* username;
    } const steps[] = {
        {GIT_CREDENTIAL_SSH_KEY, "git"},
        {GIT_CREDENTIAL_USERNAME, "git"},
        {GIT_CREDENTIAL_DEFAULT, ""},
    };
    for (auto const& step : steps) {
        auto answer = call(credentials, url, "git", all_types);
        ASSERT_EQ(answer.code, 0) << answer.error;
        EXPECT_EQ(answer.type, step.type);
        EXPECT_EQ(answer.username, step.username);
    }
    for (int again = 0; again < 2; ++again) {
        auto refused = call(credentials, url, "git", all_types);
        EXPECT_LT(refused.code, 0);
        EXPECT_EQ(refused.error, exhausted);
    }
}

TEST_F(RemoteCredentialsTest, WithoutAnswersFallsThroughInOrder)
{
    struct Case {
        char const* name;
        char const* url;
        char const* username_from_url;
        unsigned allowed;
        char const* configured_username; // credential.username, if any
        std::vector<git_credential_t> answers;
    } const cases[] = {
        // No helper: user name and password are passed over, and without a name from the
        // URL neither an agent key nor a bare name can be offered.
        {"nothing_known",
         "https://example.com/r",
         nullptr,
         all_types,
         nullptr,
         {GIT_CREDENTIAL_DEFAULT}},
        {"configured_name",
         "https://example.com/r",
         nullptr,
         all_types,
         "carol",
         {GIT_CREDENTIAL_USERNAME, GIT_CREDENTIAL_DEFAULT}},
        {"only_what_is_allowed",
         "ssh://example.com/r",
         "git",
         GIT_CREDENTIAL_SSH_KEY,
         nullptr,
         {GIT_CREDENTIAL_SSH_KEY}},
        {"url_that_does_not_parse",
         "git@example.com:r.git",
         "git",
         all_types,
         nullptr,
         {GIT_CREDENTIAL_SSH_KEY, GIT_CREDENTIAL_USERNAME, GIT_CREDENTIAL_DEFAULT}},
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.configured_username)
            set("credential.username", row.configured_username);
        else
            git_config_delete_entry(m_config.get(), "credential.username");
        RemoteCredentials credentials(m_config.get());
        for (auto type : row.answers) {
            auto answer = call(credentials, row.url, row.username_from_url, row.allowed);
            ASSERT_EQ(answer.code, 0) << answer.error;
            EXPECT_EQ(answer.type, type);
            if (type == GIT_CREDENTIAL_USERNAME) {
                EXPECT_EQ(answer.username, row.configured_username ? row.configured_username
                                                                   : row.username_from_url);
            }
        }
        EXPECT_EQ(call(credentials, row.url, row.username_from_url, row.allowed).error, exhausted);
    }
}

TEST_F(RemoteCredentialsTest, HelperWithoutPasswordIsPassedOver)
{
    set("credential.helper", helper("username=only-a-name\\n"));
    RemoteCredentials credentials(m_config.get());
    auto answer =
        call(credentials, "https://example.com/r", nullptr, GIT_CREDENTIAL_USERPASS_PLAINTEXT);
    EXPECT_LT(answer.code, 0);
    EXPECT_EQ(answer.error, exhausted);
}

} // namespace
} // namespace git_client
