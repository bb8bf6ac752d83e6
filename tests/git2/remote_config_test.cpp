/*
 * Checks the program's own reading of remote URLs and branch upstreams against the git command
 * line and libgit2, using the same settings for all three. ConfigFixture gives each case a fresh
 * one-commit repository and writes the case's settings with `git config --add`. Each test then
 * opens the repository and takes a configuration snapshot. It compares read_remote_urls,
 * branch_upstream_name and branch_upstream with git_remote_lookup, git_branch_upstream and the
 * CLI's answers. The failure cases compare the libgit2 error code carried in the program's Git
 * error domain, and for upstreams the error class too.
 */
#include "git2/remote_config.h"

#include "git2/git2.h"
#include "git2/lookup.h"
#include "tests/support/case_name.h"
#include "tests/support/repository_fixtures.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace git_client {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::TempDir;
using testing::trimmed;

// One "git config" setting: in the repository, or in the user's (global) file.
struct Setting {
    std::string key;
    std::string value;
    // When set, apply passes --global, so the setting lands in the isolated home's .gitconfig,
    // which the fixture's destructor deletes after the case.
    bool global = false;
};

// A repository with one commit, whose configuration each case fills, and the user's global
// file emptied after each case.
class ConfigFixture {
  protected:
    ConfigFixture()
    {
        // Runs before any git command, so global settings written later by apply go under
        // isolated_home(), where the destructor looks for them.
        testing::isolate_git_configuration();
        testing::init_repository(m_dir.path());
        // The commit gives HEAD a value: the upstream tests point their upstream reference at it
        // with update-ref.
        testing::commit_file(m_dir.path(), "a.txt", "a\n", "base");
    }
    ~ConfigFixture()
    {
        // The error_code overload keeps a failed removal from throwing out of a destructor; a case
        // that wrote nothing global simply has no file to remove.
        std::error_code ignored;
        fs::remove(testing::isolated_home() / ".gitconfig", ignored);
    }

    void apply(std::vector<Setting> const& settings) const
    {
        // --add appends rather than replaces, so a key given several times, such as
        // remote.origin.fetch, keeps every value in listed order; the refspec cases below depend
        // on that order.
        for (auto const& setting : settings) {
            if (setting.global)
                git(m_dir.path(), {"config", "--global", "--add", setting.key, setting.value});
            else
                git(m_dir.path(), {"config", "--add", setting.key, setting.value});
        }
    }

    RepositoryPtr open() const
    {
        git_repository* raw = nullptr;
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning a value;
        // on failure raw stays null and the returned pointer is empty.
        EXPECT_EQ(git_repository_open(&raw, m_dir.str().c_str()), 0);
        return RepositoryPtr(raw);
    }

    ConfigPtr snapshot(git_repository* repository) const
    {
        auto config = repository_config_snapshot(repository);
        EXPECT_OK(config);
        // On error the failure is recorded and an empty ConfigPtr is returned, so the test goes on
        // with a null configuration instead of stopping here.
        return config.is_ok() ? config.release_value() : ConfigPtr();
    }

    // What the git CLI prints for `args`, or "(fails)" when it refuses.
    std::string cli(std::vector<std::string> const& args) const
    {
        // -C makes git run inside the test repository whatever the process's working directory is.
        std::vector<std::string> argv = {"git", "-C", m_dir.str()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto result = testing::run_command(argv);
        // Trimming drops the trailing newline that get-url and rev-parse print; every nonzero exit
        // collapses into the same text.
        return result.status == 0 ? trimmed(result.out) : "(fails)";
    }

    TempDir m_dir;
};

std::string or_none(char const* text)
{
    // A null C string from libgit2 becomes the same marker an empty optional gets below, so the
    // two kinds of result compare as text.
    return text ? text : "(none)";
}

std::string or_none(std::optional<std::string> const& text)
{
    return text ? *text : "(none)";
}

// -- Remote URLs -------------------------------------------------------------------------

struct UrlCase {
    std::string name;
    std::vector<Setting> settings;
    std::string url;      // what fetching uses
    std::string push_url; // what pushing uses: the push URL, or the URL when there is none
};

UrlCase const url_cases[] = {
    {"no rule leaves the URL alone",
     {{"remote.origin.url", "https://example.com/a.git"}},
     "https://example.com/a.git",
     "https://example.com/a.git"},
    {"insteadOf rewrites fetching and pushing",
     {{"url.https://github.com/.insteadOf", "gh:"}, {"remote.origin.url", "gh:team/a.git"}},
     "https://github.com/team/a.git",
     "https://github.com/team/a.git"},
    {"the longest matching prefix wins, wherever it is listed",
     {{"url.ssh://short/.insteadOf", "git@host:"},
      {"url.ssh://long/.insteadOf", "git@host:team/"},
      {"url.ssh://shorter/.insteadOf", "git@"},
      {"remote.origin.url", "git@host:team/a.git"}},
     "ssh://long/a.git",
     "ssh://long/a.git"},
    {"pushInsteadOf rewrites only pushing",
     {{"url.ssh://git@host/.pushInsteadOf", "https://host/"},
      {"remote.origin.url", "https://host/a.git"}},
     "https://host/a.git",
     "ssh://git@host/a.git"},
    {"pushInsteadOf wins over insteadOf for pushing",
     {{"url.https://mirror/.insteadOf", "x:"},
      {"url.ssh://push/.pushInsteadOf", "x:"},
      {"remote.origin.url", "x:a.git"}},
     "https://mirror/a.git",
     "ssh://push/a.git"},
    {"an explicit push URL takes insteadOf and not pushInsteadOf",
     {{"url.https://github.com/.insteadOf", "gh:"},
      {"url.ssh://git@github.com/.pushInsteadOf", "gh:"},
      {"remote.origin.url", "https://example.com/a.git"},
      {"remote.origin.pushurl", "gh:team/a.git"}},
     "https://example.com/a.git",
     "https://github.com/team/a.git"},
    {"an explicit push URL without a rule is used as it is",
     {{"remote.origin.url", "https://example.com/a.git"},
      {"remote.origin.pushurl", "ssh://git@example.com/a.git"}},
     "https://example.com/a.git",
     "ssh://git@example.com/a.git"},
    {"a rule from the user's configuration applies",
     {{"url.https://gitlab.com/.insteadOf", "gl:", true}, {"remote.origin.url", "gl:a/b.git"}},
     "https://gitlab.com/a/b.git",
     "https://gitlab.com/a/b.git"},
    {"the base keeps its case",
     {{"url.https://Example.COM/Team/.insteadOf", "ex:"}, {"remote.origin.url", "ex:Repo.git"}},
     "https://Example.COM/Team/Repo.git",
     "https://Example.COM/Team/Repo.git"},
    {"a rule longer than the URL does not match",
     {{"url.https://github.com/.insteadOf", "gh:team/a.git/more"},
      {"remote.origin.url", "gh:team/a.git"}},
     "gh:team/a.git",
     "gh:team/a.git"},
    {"a rule that matches in the middle does not apply",
     {{"url.https://github.com/.insteadOf", "team/"}, {"remote.origin.url", "gh:team/a.git"}},
     "gh:team/a.git",
     "gh:team/a.git"},
    {"a rule of another section does not apply",
     {{"other.https://github.com/.insteadOf", "gh:"}, {"remote.origin.url", "gh:a.git"}},
     "gh:a.git",
     "gh:a.git"},
};

// Lets googletest name a failing case by its description instead of dumping the struct's bytes.
void PrintTo(UrlCase const& c, std::ostream* out)
{
    *out << c.name;
}

class RemoteUrlTest : public ConfigFixture, public ::testing::TestWithParam<UrlCase> {};

TEST_P(RemoteUrlTest, ReadsWhatGitAndLibgit2Read)
{
    auto const& c = GetParam();
    apply(c.settings);

    // The git CLI is the judge of the rules themselves.
    EXPECT_EQ(cli({"remote", "get-url", "origin"}), c.url);
    EXPECT_EQ(cli({"remote", "get-url", "--push", "origin"}), c.push_url);

    auto repository = open();
    auto config = snapshot(repository.get());
    // Reads from the snapshot, not from the repository, with the remote's short name.
    auto urls = read_remote_urls(config.get(), "origin");
    ASSERT_OK(urls);
    EXPECT_EQ(or_none(urls.value().url), c.url);
    // push_url is empty when only a URL is configured; falling back to the URL here matches `git
    // remote get-url --push`, which prints the fetch URL in that case.
    EXPECT_EQ(or_none(urls.value().push_url.value_or(or_none(urls.value().url))), c.push_url);

    // And the loaded remote gives exactly the same, push URL included.
    git_remote* raw = nullptr;
    ASSERT_EQ(git_remote_lookup(&raw, repository.get(), "origin"), 0);
    RemotePtr remote(raw);
    // Compared without any fallback: libgit2's push URL is null when no push URL is configured,
    // and read_remote_urls must report none as well.
    EXPECT_EQ(or_none(urls.value().url), or_none(git_remote_url(remote.get())));
    EXPECT_EQ(or_none(urls.value().push_url), or_none(git_remote_pushurl(remote.get())));
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoteUrlTest, ::testing::ValuesIn(url_cases), testing::CaseName());

class RemoteUrlFailureTest : public ConfigFixture, public ::testing::Test {};

TEST_F(RemoteUrlFailureTest, RefusesWhatLoadingTheRemoteRefuses)
{
    // Three configured remotes: one with a URL, one with only a push URL, and one with an empty
    // URL. The "missing" row is never configured, and "bad name" contains a space, which lookup
    // rejects as an invalid spec.
    apply({{"remote.origin.url", "https://example.com/a.git"},
           {"remote.pushonly.pushurl", "https://example.com/p.git"},
           {"remote.empty.url", ""}});
    auto repository = open();
    auto config = snapshot(repository.get());
    struct Row {
        char const* name;
        int code; // 0: found
    };
    for (auto const& row : {Row{"missing", GIT_ENOTFOUND}, Row{"bad name", GIT_EINVALIDSPEC},
                            Row{"pushonly", 0}, Row{"empty", 0}}) {
        SCOPED_TRACE(row.name);
        git_remote* raw = nullptr;
        // For failing rows raw stays null and RemotePtr holds nothing; for found rows the loaded
        // remote supplies the URLs to compare.
        EXPECT_EQ(git_remote_lookup(&raw, repository.get(), row.name), row.code);
        RemotePtr remote(raw);
        auto urls = read_remote_urls(config.get(), row.name);
        if (row.code != 0) {
            ASSERT_TRUE(urls.is_error());
            // The program's error must carry libgit2's own code in the Git domain, not merely
            // report some failure.
            auto code = urls.error().find_code(ErrorDomain::Git);
            ASSERT_TRUE(code);
            EXPECT_EQ(code->value, row.code);
            continue;
        }
        ASSERT_OK(urls);
        EXPECT_EQ(or_none(urls.value().url), or_none(git_remote_url(remote.get())));
        EXPECT_EQ(or_none(urls.value().push_url), or_none(git_remote_pushurl(remote.get())));
    }
}

// -- Branch upstreams --------------------------------------------------------------------

struct UpstreamCase {
    std::string name;
    std::vector<Setting> settings;
    std::string upstream; // full reference name
};

// Makes branch main follow `merge` on `remote`; a remote of "." means the local repository itself,
// as the local-upstream case shows.
std::vector<Setting> tracking(std::string const& remote, std::string const& merge)
{
    return {{"branch.main.remote", remote}, {"branch.main.merge", merge}};
}

// Takes `a` by value so it can be extended and returned, letting the tables join setting lists
// with +.
std::vector<Setting> operator+(std::vector<Setting> a, std::vector<Setting> const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Setting> const origin_settings = {
    {"remote.origin.url", "https://example.com/a.git"},
    {"remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"}};

UpstreamCase const upstream_cases[] = {
    {"the remote-tracking branch of the same name",
     origin_settings + tracking("origin", "refs/heads/main"), "refs/remotes/origin/main"},
    {"a branch of another name on the remote",
     origin_settings + tracking("origin", "refs/heads/develop"), "refs/remotes/origin/develop"},
    {"a local upstream is the merge reference itself", tracking(".", "refs/heads/topic"),
     "refs/heads/topic"},
    {"the refspec decides where it is tracked",
     std::vector<Setting>{{"remote.origin.url", "https://example.com/a.git"},
                          {"remote.origin.fetch", "+refs/heads/*:refs/remotes/mirror/*"}} +
         tracking("origin", "refs/heads/main"),
     "refs/remotes/mirror/main"},
    {"the first refspec whose source matches wins",
     std::vector<Setting>{{"remote.origin.url", "https://example.com/a.git"},
                          {"remote.origin.fetch", "refs/heads/release:refs/remotes/origin/rel"},
                          {"remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"},
                          {"remote.origin.fetch", "+refs/heads/*:refs/remotes/late/*"}} +
         tracking("origin", "refs/heads/main"),
     "refs/remotes/origin/main"},
    {"a single-branch refspec maps its one branch",
     std::vector<Setting>{{"remote.origin.url", "https://example.com/a.git"},
                          {"remote.origin.fetch", "refs/heads/release:refs/remotes/origin/rel"},
                          {"remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"}} +
         tracking("origin", "refs/heads/release"),
     "refs/remotes/origin/rel"},
    {"a remote whose name has dots",
     std::vector<Setting>{{"remote.my.mirror.url", "https://example.com/a.git"},
                          {"remote.my.mirror.fetch", "+refs/heads/*:refs/remotes/my.mirror/*"}} +
         tracking("my.mirror", "refs/heads/main"),
     "refs/remotes/my.mirror/main"},
};

void PrintTo(UpstreamCase const& c, std::ostream* out)
{
    *out << c.name;
}

class UpstreamTest : public ConfigFixture, public ::testing::TestWithParam<UpstreamCase> {};

TEST_P(UpstreamTest, FindsWhatGitAndLibgit2Find)
{
    auto const& c = GetParam();
    apply(c.settings);
    // The upstream must exist for git to name it.
    git(m_dir.path(), {"update-ref", c.upstream, "HEAD"});
    EXPECT_EQ(cli({"rev-parse", "--symbolic-full-name", "main@{upstream}"}), c.upstream);

    auto repository = open();
    auto config = snapshot(repository.get());
    // Works from configuration alone, given the branch's full reference name.
    auto name = branch_upstream_name(config.get(), "refs/heads/main");
    ASSERT_OK(name);
    EXPECT_EQ(name.value(), c.upstream);

    auto branch = lookup_branch(repository.get(), "main", GIT_BRANCH_LOCAL);
    ASSERT_OK(branch);
    auto upstream = branch_upstream(branch.value().get());
    ASSERT_OK(upstream);
    EXPECT_STREQ(git_reference_name(upstream.value().get()), c.upstream.c_str());

    git_reference* raw = nullptr;
    ASSERT_EQ(git_branch_upstream(&raw, branch.value().get()), 0);
    ReferencePtr theirs(raw);
    EXPECT_STREQ(git_reference_name(theirs.get()), c.upstream.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, UpstreamTest, ::testing::ValuesIn(upstream_cases),
                         testing::CaseName());

struct NoUpstreamCase {
    std::string name;
    std::vector<Setting> settings;
    std::string refname;
};

// libgit2 fails on every row; the test requires the program to fail with the same code. The last
// row passes a remote-tracking reference, which is not a local branch.
NoUpstreamCase const no_upstream_cases[] = {
    {"nothing configured", origin_settings, "refs/heads/main"},
    {"a remote but no merge",
     origin_settings + std::vector<Setting>{{"branch.main.remote", "origin"}}, "refs/heads/main"},
    {"a remote that does not exist", tracking("gone", "refs/heads/main"), "refs/heads/main"},
    {"no refspec maps the branch",
     std::vector<Setting>{{"remote.origin.url", "https://example.com/a.git"},
                          {"remote.origin.fetch", "refs/heads/other:refs/remotes/origin/other"}} +
         tracking("origin", "refs/heads/main"),
     "refs/heads/main"},
    {"not a local branch", origin_settings + tracking("origin", "refs/heads/main"),
     "refs/remotes/origin/main"},
};

void PrintTo(NoUpstreamCase const& c, std::ostream* out)
{
    *out << c.name;
}

class NoUpstreamTest : public ConfigFixture, public ::testing::TestWithParam<NoUpstreamCase> {};

TEST_P(NoUpstreamTest, FailsAsLibgit2Fails)
{
    auto const& c = GetParam();
    apply(c.settings);
    // Created for every row so that the "not a local branch" row has a reference to look up.
    git(m_dir.path(), {"update-ref", "refs/remotes/origin/main", "HEAD"});

    auto repository = open();
    git_reference* raw = nullptr;
    ASSERT_EQ(git_reference_lookup(&raw, repository.get(), c.refname.c_str()), 0);
    ReferencePtr branch(raw);
    git_reference* raw_upstream = nullptr;
    // libgit2 runs first, and its error class is read right after, before the program's calls can
    // replace the last recorded error.
    int const theirs = git_branch_upstream(&raw_upstream, branch.get());
    ReferencePtr their_upstream(raw_upstream);
    ASSERT_LT(theirs, 0);
    // With no recorded error, the class counts as GIT_ERROR_NONE.
    int const their_class = git_error_last() ? git_error_last()->klass : GIT_ERROR_NONE;

    auto ours = branch_upstream(branch.get());
    ASSERT_TRUE(ours.is_error());
    auto code = ours.error().find_code(ErrorDomain::Git);
    ASSERT_TRUE(code);
    // chain() adds the program's whole error text to the failure message.
    EXPECT_EQ(code->value, theirs) << ours.error().chain();
    // libgit2 leaves a stale class behind for some of its not-found cases.
    if (theirs != GIT_ENOTFOUND) {
        EXPECT_EQ(code->git_class, their_class) << ours.error().chain();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NoUpstreamTest, ::testing::ValuesIn(no_upstream_cases),
                         testing::CaseName());

} // namespace
} // namespace git_client
