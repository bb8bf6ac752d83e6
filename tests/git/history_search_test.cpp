#include "git/history_search.h"

#include "git/commit_graph_cache.h"
#include "git/commit_graph_file.h"
#include "git/repository.h"
#include "tests/git/repository_test.h"
#include "tests/support/repository_fixtures.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

namespace git_client {
namespace {

using namespace git_client::testing;

std::vector<std::string> ids_of(std::vector<HistoryMatch> const& matches)
{
    std::vector<std::string> ids;
    for (auto const& match : matches)
        ids.push_back(match.entry.id);
    return ids;
}

std::set<std::string> set_of(std::vector<std::string> const& ids)
{
    return {ids.begin(), ids.end()};
}

TEST(ParseHistoryQuery, SplitsWordsPhrasesPathsAndAuthors)
{
    struct Case {
        char const* query;
        HistoryQuery expected;
    };
    Case const cases[] = {
        {"", {}},
        {"  fix   crash ", {{"fix", "crash"}, {}, {}}},
        {"\"parser crash\" fix", {{"parser crash", "fix"}, {}, {}}},
        {"path:src/a.txt author:bob", {{}, {"src/a.txt"}, {"bob"}}},
        {"path:\"a b/c d.txt\" author:\"Bob Builder\" x",
         {{"x"}, {"a b/c d.txt"}, {"Bob Builder"}}},
        {"\"path:quoted\" path: author:", {{"path:quoted"}, {}, {}}},
        {"\"unclosed phrase", {{"unclosed phrase"}, {}, {}}},
        {"Path:docs", {{}, {"docs"}, {}}},
    };
    for (Case const& c : cases)
        EXPECT_EQ(parse_history_query(c.query), c.expected) << c.query;
}

class HistorySearchTest : public RepositoryTest {
  protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        make_history();
    }

    void commit(std::string const& message, std::string const& author)
    {
        m_time += 60;
        std::string const date = std::to_string(m_time) + " +0000";
        run_git({"add", "-A"});
        auto result = run_command({"git", "-C", path(), "commit", "-q", "--allow-empty", "-m",
                                   message, "--author", author},
                                  {}, {"GIT_AUTHOR_DATE=" + date, "GIT_COMMITTER_DATE=" + date});
        ASSERT_EQ(result.status, 0) << result.err;
    }

    void merge(std::string const& branch, std::vector<std::string> const& options = {})
    {
        m_time += 60;
        std::string const date = std::to_string(m_time) + " +0000";
        std::vector<std::string> argv = {"git", "-C",      path(), "merge",
                                         "-q",  "--no-ff", "-m",   "Merge " + branch};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(branch);
        auto result =
            run_command(argv, {}, {"GIT_AUTHOR_DATE=" + date, "GIT_COMMITTER_DATE=" + date});
        ASSERT_EQ(result.status, 0) << result.err << result.out;
    }

    // Two authors and one with accents; a rename, a deleted file, a folder, merges that take
    // one side's file whole (so git follows that side only), a branch nothing merges and a
    // remote-tracking branch.
    void make_history()
    {
        std::string const alice = "Alice Liddell <alice@example.com>";
        std::string const bob = "Bob Builder <bob@builders.org>";
        std::string const emile = "Émile Zola <emile@example.fr>";
        write("src/a.txt", "a1\n");
        write("src/b.txt", "b1\n");
        write("docs/readme.md", "readme\n");
        write("old.txt", "old\n");
        commit("Initial import", alice);
        write("src/a.txt", "a2\n");
        commit("Fix parser crash\n\nThe parser crashed on empty input.", bob);
        run_git({"branch", "side"});
        run_git({"checkout", "-q", "side"});
        write("src/b.txt", "b2\n");
        commit("Unicode STRASSE support: Ärger über Öl", emile);
        run_git({"mv", "old.txt", "new.txt"});
        commit("Rename old to new", emile);
        run_git({"checkout", "-q", "main"});
        run_git({"rm", "-q", "docs/readme.md"});
        write("docs/guide.md", "guide\n");
        commit("Delete the readme, write a guide", alice);
        merge("side");
        write("src/a.txt", "a3\n");
        commit("Fix another crash in PARSER", bob);
        run_git({"branch", "other"});
        write("src/a.txt", "a4 main\n");
        commit("Tweak a on main", alice);
        run_git({"checkout", "-q", "other"});
        write("src/a.txt", "a4 other\n");
        commit("Tweak a on other", bob);
        run_git({"checkout", "-q", "main"});
        merge("other", {"-X", "theirs"});
        run_git({"checkout", "-q", "-b", "feature"});
        write("src/c.txt", "c\n");
        commit("Feature work on c", alice);
        run_git({"checkout", "-q", "main"});
        run_git({"checkout", "-q", "-b", "topic", "main~3"});
        write("src/a.txt", "a topic\n");
        commit("Topic fix for the parser", bob);
        run_git({"update-ref", "refs/remotes/origin/topic", "topic"});
        run_git({"checkout", "-q", "main"});
        run_git({"branch", "-q", "-D", "topic"});
        write("docs/guide.md", "guide 2\n");
        commit("Guide: more words", emile);
    }

    std::vector<std::string> git_log(std::vector<std::string> args)
    {
        std::vector<std::string> argv = {"log", "--format=%H", "HEAD", "--branches", "--remotes"};
        argv.insert(argv.end(), args.begin(), args.end());
        return lines_of(run_git(argv));
    }

    std::vector<HistoryMatch> search(std::string const& query, size_t limit = 1000)
    {
        auto opened = HistorySearch::open(path());
        EXPECT_TRUE(opened.is_ok());
        auto found = opened.value().run(parse_history_query(query), limit);
        EXPECT_TRUE(found.is_ok()) << found.error().message();
        return found.is_ok() ? found.release_value() : std::vector<HistoryMatch>{};
    }

    // Checks that the search for `p` finds the commits `git log -- p` shows, each drawn with
    // the parents git's graph draws for the filtered history.
    void expect_path_search_as_git(std::string const& p)
    {
        std::vector<HistoryMatch> const found = search("path:" + p);
        EXPECT_EQ(set_of(ids_of(found)), set_of(git_log({"--", p}))) << p;
        std::map<std::string, std::vector<std::string>> drawn;
        for (auto const& line : lines_of(run_git({"log", "--parents", "--format=%H %P", "HEAD",
                                                  "--branches", "--remotes", "--", p}))) {
            std::istringstream in(line);
            std::string id, parent;
            in >> id;
            while (in >> parent)
                drawn[id].push_back(parent);
        }
        for (auto const& match : found)
            EXPECT_EQ(set_of(match.shown_parents), set_of(drawn[match.entry.id]))
                << p << " " << match.entry.summary;
    }

    std::vector<std::string> const path_cases = {
        "src/a.txt", "src/b.txt", "src",       "src/",         "docs",        "docs/readme.md",
        "old.txt",   "new.txt",   "src/c.txt", "./src//a.txt", "no/such/path"};

    long m_time = 1600000000L;
};

// The search with the cached commit-graph's changed-path filters: a commit whose filter says
// it left a path alone is taken to have its first parent's entry there, unread.
class HistorySearchWithFiltersTest : public HistorySearchTest {
  protected:
    void SetUp() override
    {
        HistorySearchTest::SetUp();
        set_commit_graph_directory(m_dir.path() / "graphs");
        auto repository = open_repository(path());
        ASSERT_TRUE(repository.is_ok());
        ASSERT_TRUE(write_commit_graph(repository.value().get()).is_ok());
        auto folder = commit_graph_folder(repository.value().get());
        ASSERT_TRUE(folder.has_value());
        m_graph_file = *folder / "info/commit-graph";
    }

    void TearDown() override { set_commit_graph_directory(std::nullopt); }

    std::filesystem::path m_graph_file;
};

TEST_F(HistorySearchWithFiltersTest, PathsMatchTheCliInAndBeyondTheGraph)
{
    for (std::string p : path_cases)
        expect_path_search_as_git(p);
    // Commits made after the graph was written have no filters: they are read.
    write("src/a.txt", "a after the graph\n");
    run_git({"rm", "-q", "docs/guide.md"});
    commit("Change a, delete the guide", "Alice Liddell <alice@example.com>");
    run_git({"checkout", "-q", "-b", "late", "HEAD~1"});
    write("src/b.txt", "b late\n");
    commit("Late side change", "Bob Builder <bob@builders.org>");
    run_git({"checkout", "-q", "main"});
    merge("late");
    for (std::string p : path_cases)
        expect_path_search_as_git(p);
    for (std::string p : {"docs/guide.md", "docs"})
        expect_path_search_as_git(p);
}

TEST_F(HistorySearchWithFiltersTest, TheSearchTrustsTheFilters)
{
    // Filters that claim every commit changed nothing (one zero byte each), sealed as a sound
    // graph: a search that reads them finds no change at all within the graph.
    std::string const file = read_file(m_graph_file);
    auto parts = sound_commit_graph_parts(file);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(std::to_string(parts->count), trimmed(run_git({"rev-list", "--all", "--count"})))
        << "the graph holds the commits of every branch";
    std::string index;
    std::string data("\0\0\0\1\0\0\0\7\0\0\0\12", 12);
    for (uint32_t i = 1; i <= parts->count; ++i) {
        for (int shift = 24; shift >= 0; shift -= 8)
            index.push_back(static_cast<char>(i >> shift));
        data.push_back('\0');
    }
    write_file(m_graph_file, seal_with_changed_path_filters(*parts, index, data));
    EXPECT_TRUE(search("path:src/a.txt").empty());
    // A commit beyond the graph is still compared with what its parent has.
    write("src/a.txt", "a after the graph\n");
    commit("Change a after the graph", "Alice Liddell <alice@example.com>");
    std::vector<std::string> const head = {trimmed(run_git({"rev-parse", "HEAD"}))};
    EXPECT_EQ(ids_of(search("path:src/a.txt")), head);
    // Without the graph, the whole truth.
    set_commit_graph_directory(std::nullopt);
    expect_path_search_as_git("src/a.txt");
}

TEST_F(HistorySearchTest, TextAuthorAndIdMatchTheCli)
{
    struct Case {
        std::string query;
        std::vector<std::string> git_args;
    };
    std::string const tweak = trimmed(run_git({"rev-parse", "main~2"}));
    std::vector<Case> const cases = {
        {"crash", {"-i", "--grep=crash"}},
        {"PARSER", {"-i", "--grep=parser"}},
        {"\"parser crash\"", {"-i", "--grep=parser crash"}},
        {"fix parser", {"-i", "--all-match", "--grep=fix", "--grep=parser"}},
        {"strasse", {"-i", "--grep=strasse"}},
        {"empty input", {"-i", "--all-match", "--grep=empty", "--grep=input"}},
        {"author:bob", {"-i", "--author=bob"}},
        {"author:BUILDERS.ORG", {"-i", "--author=builders.org"}},
        {"author:alice tweak", {"-i", "--author=alice", "--grep=tweak"}},
        {"nothing-like-this", {"-i", "--grep=nothing-like-this"}},
    };
    for (Case const& c : cases) {
        std::vector<std::string> args = c.git_args;
        args.insert(args.begin(), "--date-order");
        // Same walk, no simplification: the same commits in the same order.
        EXPECT_EQ(ids_of(search(c.query)), git_log(args)) << c.query;
    }
    // An id prefix, in either case, finds its commit beside any text match.
    auto by_id = search(tweak.substr(0, 7));
    ASSERT_EQ(by_id.size(), 1u);
    EXPECT_EQ(by_id[0].entry.id, tweak);
    EXPECT_EQ(ids_of(search("author:alice " + tweak.substr(0, 6))),
              std::vector<std::string>{tweak});
    EXPECT_EQ(search(tweak.substr(0, 3)).size(), 0u) << "3 hex digits are only text";
}

TEST_F(HistorySearchTest, NonAsciiLettersMatchInEitherCase)
{
    std::string const side_commit = trimmed(run_git({"rev-parse", "side~1"}));
    for (std::string query : {"ärger", "ÄRGER", "ÜBER öl", "strasse ärger"}) {
        auto found = search(query);
        EXPECT_EQ(ids_of(found), std::vector<std::string>{side_commit}) << query;
    }
    // Émile wrote three commits; his name matches in any case, as text or as author.
    std::vector<std::string> const emiles = git_log({"--date-order", "--author=Émile"});
    ASSERT_EQ(emiles.size(), 3u);
    for (std::string query : {"émile", "ÉMILE", "author:ÉMILE", "author:émile"})
        EXPECT_EQ(ids_of(search(query)), emiles) << query;
}

TEST_F(HistorySearchTest, PathsMatchTheCliWithItsHistorySimplification)
{
    for (std::string p : path_cases)
        expect_path_search_as_git(p);
    // The merge that took the other branch's src/a.txt whole hides main's own change to it, as
    // git hides it.
    std::string const tweak_on_main = trimmed(run_git({"rev-parse", "main~1^1"}));
    for (auto const& match : search("path:src/a.txt"))
        EXPECT_NE(match.entry.id, tweak_on_main);
}

TEST_F(HistorySearchTest, TermsCombineAndParentsSkipToTheNearestMatches)
{
    // Only bob's commits that changed src/a.txt.
    std::set<std::string> expected;
    std::set<std::string> const bobs = set_of(git_log({"-i", "--author=bob"}));
    for (auto const& id : git_log({"--", "src/a.txt"})) {
        if (bobs.count(id))
            expected.insert(id);
    }
    auto const found = search("path:src/a.txt author:bob");
    EXPECT_EQ(set_of(ids_of(found)), expected);

    // "crash" matches two commits on one line of history: the newer draws the older as its
    // parent, through the merge and the commits between them.
    auto const crashes = search("crash");
    ASSERT_EQ(crashes.size(), 2u);
    EXPECT_EQ(crashes[0].shown_parents, std::vector<std::string>{crashes[1].entry.id});
    EXPECT_TRUE(crashes[1].shown_parents.empty());
    // Both lines of the two merges between the guide commits lead back to the older one: it is
    // drawn once.
    auto const guides = search("guide");
    ASSERT_EQ(guides.size(), 2u);
    EXPECT_EQ(guides[0].shown_parents, std::vector<std::string>{guides[1].entry.id});
    // A merge that matches draws the nearest match on each of its lines.
    auto const merge_or_tweak = search("author:bob");
    std::string const merge_other = trimmed(run_git({"rev-parse", "main~1"}));
    auto const merged = search(merge_other.substr(0, 10));
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_TRUE(merged[0].shown_parents.empty()) << "no other commit matches";
    std::set<std::string> const bob_ids = set_of(ids_of(merge_or_tweak));
    std::string const tweak_on_other = trimmed(run_git({"rev-parse", "main~1^2"}));
    std::string const another_crash = trimmed(run_git({"rev-parse", "main~1^2~1"}));
    ASSERT_TRUE(bob_ids.count(tweak_on_other) && bob_ids.count(another_crash));
    for (auto const& match : merge_or_tweak) {
        if (match.entry.id == tweak_on_other) {
            EXPECT_EQ(match.shown_parents, std::vector<std::string>{another_crash});
        }
    }
}

TEST_F(HistorySearchTest, RepeatedRefinedAndLimitedSearchesAgree)
{
    auto opened = HistorySearch::open(path());
    ASSERT_TRUE(opened.is_ok());
    HistorySearch& search_in = opened.value();
    auto const broad = search_in.run(parse_history_query("path:src"), 1000);
    ASSERT_TRUE(broad.is_ok());
    auto const refined = search_in.run(parse_history_query("path:src author:bob"), 1000);
    ASSERT_TRUE(refined.is_ok());
    EXPECT_EQ(ids_of(refined.value()), ids_of(search("path:src author:bob")));
    auto const again = search_in.run(parse_history_query("path:src"), 1000);
    ASSERT_TRUE(again.is_ok());
    EXPECT_EQ(ids_of(again.value()), ids_of(broad.value()));

    // Batches arrive in order and add up to the result; the limit caps it.
    std::vector<std::string> streamed;
    auto const limited =
        search_in.run(parse_history_query("path:src"), 2, [&](std::span<HistoryMatch const> batch) {
            for (auto const& match : batch)
                streamed.push_back(match.entry.id);
            return true;
        });
    ASSERT_TRUE(limited.is_ok());
    ASSERT_EQ(limited.value().size(), 2u);
    EXPECT_EQ(streamed, ids_of(limited.value()));
    std::vector<std::string> const all = ids_of(broad.value());
    ASSERT_GT(all.size(), 2u);
    EXPECT_EQ(ids_of(limited.value()), std::vector<std::string>(all.begin(), all.begin() + 2));

    // After the references move, forget() lets the next search see the new commit.
    write("src/z.txt", "z\n");
    commit("Brand new commit", "Alice Liddell <alice@example.com>");
    EXPECT_TRUE(search_in.run(parse_history_query("brand"), 10).value().empty());
    search_in.forget();
    EXPECT_EQ(search_in.run(parse_history_query("brand"), 10).value().size(), 1u);
}

TEST_F(HistorySearchTest, CancellationStopsTheSearch)
{
    auto opened = HistorySearch::open(path());
    ASSERT_TRUE(opened.is_ok());
    std::atomic<bool> cancel{true};
    auto result = opened.value().run(parse_history_query("crash"), 1000, {}, &cancel);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message(), "cancelled");
    // A callback that says stop ends the search with what was found so far.
    size_t batches = 0;
    auto stopped = opened.value().run(parse_history_query("path:src"), 1000,
                                      [&](std::span<HistoryMatch const>) { return ++batches < 1; });
    ASSERT_TRUE(stopped.is_ok());
    EXPECT_EQ(batches, 1u);
}

} // namespace
} // namespace git_client
