#include "git/history_search.h"

#include "base/case_fold.h"
#include "git/changed_path_filter.h"
#include "git/commit_graph_cache.h"
#include "git/commit_graph_filters.h"
#include "git/history_commits.h"
#include "git/repository.h"
#include "git/snapshot_read.h"
#include "git/tree_path_lookup.h"
#include "git2/lookup.h"

#include <algorithm>
#include <map>
#include <thread>

namespace git_client {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool starts_with_ascii_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t k = 0; k < prefix.size(); ++k) {
        char c = text[k];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != prefix[k])
            return false;
    }
    return true;
}

bool is_hex_prefix(std::string_view text)
{
    if (text.size() < 4 || text.size() > GIT_OID_HEXSZ)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

} // namespace

HistoryQuery parse_history_query(std::string_view query)
{
    HistoryQuery parsed;
    size_t at = 0;
    while (at < query.size()) {
        if (is_space(query[at])) {
            ++at;
            continue;
        }
        // A word runs to the next space outside quotes; the quotes themselves are dropped, so
        // `"two words"` and `path:"a b"` each make one term.
        bool const quoted_whole = query[at] == '"';
        std::string word;
        bool in_quotes = false;
        while (at < query.size() && (in_quotes || !is_space(query[at]))) {
            if (query[at] == '"')
                in_quotes = !in_quotes;
            else
                word += query[at];
            ++at;
        }
        if (word.empty())
            continue;
        if (!quoted_whole && starts_with_ascii_case(word, "path:")) {
            if (word.size() > 5)
                parsed.paths.push_back(word.substr(5));
            continue;
        }
        if (!quoted_whole && starts_with_ascii_case(word, "author:")) {
            if (word.size() > 7)
                parsed.authors.push_back(word.substr(7));
            continue;
        }
        parsed.texts.push_back(std::move(word));
    }
    return parsed;
}

namespace {

// The changed-path filters of the commits of a walk, by their place in it (empty: none).
using WalkFilters = std::vector<std::string_view>;

// What one path names in each commit of the walk, found once and kept.
struct PathColumn {
    std::string path;
    TreePathLookup lookup;
    // The second thread's own lookup, on its own handle (find_range).
    std::unique_ptr<TreePathLookup> second;
    std::vector<PathEntry> entries;
    std::vector<uint8_t> known;
    // The filter keys of the path and of each folder leading to it; none for the whole tree.
    std::vector<ChangedPathKey> keys;

    PathColumn(git_odb* odb, std::string_view path, size_t commits) : path(path), lookup(odb, path)
    {
        entries.resize(commits);
        known.resize(commits);
        std::string leading;
        for (std::string const& component : lookup.components()) {
            if (!leading.empty())
                leading += '/';
            leading += component;
            keys.emplace_back(leading);
        }
    }

    // Whether the filter of `commit` says that it left the path as its first parent had it
    // (as absent, for a root commit): then its entry is the first parent's, and no tree
    // needs reading. A filter that does not hold one of the keys cannot hold the path.
    bool unchanged(HistoryCommit const& commit, std::string_view filter) const
    {
        if (keys.empty() || filter.empty() || !commit.read || !commit.all_parents)
            return false;
        return std::any_of(keys.begin(), keys.end(), [&](ChangedPathKey const& key) {
            return !changed_path_filter_may_contain(filter, key);
        });
    }

    // The entry at `index`, found through the first parents its filters vouch for, reading
    // the tree of the first commit they do not.
    PathEntry const& entry(HistoryCommits& commits, WalkFilters const& filters, uint32_t index)
    {
        std::vector<uint32_t> same;
        uint32_t at = index;
        while (!known[at]) {
            HistoryCommit const& commit = commits.at(at);
            if (!unchanged(commit, filters[at]))
                break;
            if (commit.parents.empty()) {
                entries[at] = PathEntry{};
                known[at] = 1;
                break;
            }
            same.push_back(at);
            at = commit.parents.front();
        }
        if (!known[at]) {
            entries[at] = lookup.find(commits.at(at).tree);
            known[at] = 1;
        }
        for (uint32_t place : same) {
            entries[place] = entries[at];
            known[place] = 1;
        }
        return entries[index];
    }

    // Finds the entries of the commits in [begin, end) that are not known yet and that their
    // filters do not vouch for, on two threads when `second_odb` is there: reading the trees is
    // most of a path search.
    void find_range(HistoryCommits& commits, WalkFilters const& filters, size_t begin, size_t end)
    {
        end = std::min(end, entries.size());
        commits.read_range(begin, end);
        if (!second && commits.second_odb())
            second = std::make_unique<TreePathLookup>(commits.second_odb(), path);
        constexpr size_t run = 64;
        auto find_runs = [&](size_t first_run, TreePathLookup& finder) {
            for (size_t start = begin + first_run * run; start < end; start += 2 * run) {
                for (size_t index = start; index < std::min(end, start + run); ++index) {
                    HistoryCommit const& commit = commits.at_read(index);
                    if (known[index] || unchanged(commit, filters[index]))
                        continue;
                    entries[index] = finder.find(commit.tree);
                    known[index] = 1;
                }
            }
        };
        if (!second) {
            find_runs(0, lookup);
            find_runs(1, lookup);
            return;
        }
        std::thread helper(find_runs, 1, std::ref(*second));
        find_runs(0, lookup);
        helper.join();
    }
};

struct TextTerm {
    std::string folded;
    // The term as an id prefix, when it is 4 or more hex digits.
    std::optional<std::string> id_prefix;
};

constexpr uint32_t none = UINT32_MAX;
// Matches are handed out in batches of this many, and at least every this many commits.
constexpr size_t batch_size = 64;
constexpr size_t cancel_check_interval = 256;
// Commits are read this many ahead of the search, on two threads.
constexpr size_t read_ahead = 2048;

} // namespace

struct HistorySearch::State {
    RepositoryPtr repository;
    std::unique_ptr<HistoryCommits> commits;
    Decorations decorations;
    std::map<std::string, std::unique_ptr<PathColumn>, std::less<>> paths;
    // The cached commit-graph's changed-path filters, when it has them, and each walked
    // commit's.
    std::optional<CommitGraphFilters> graph_filters;
    WalkFilters filters;

    HistoryCommits& walk()
    {
        if (!commits) {
            decorations = read_decorations(repository.get());
            commits = std::make_unique<HistoryCommits>(repository.get());
            filters.clear();
        }
        return *commits;
    }

    // The filters of the walked commits the cached graph holds, read for the first path
    // searched. None where the graph does not apply: grafts or replacements give commits other
    // first parents than its filters saw.
    void read_filters()
    {
        if (filters.size() == commits->size())
            return;
        filters.assign(commits->size(), std::string_view());
        if (!graph_filters) {
            auto folder = commit_graph_folder(repository.get());
            if (!folder || !commit_graph_applies(repository.get()))
                return;
            graph_filters = CommitGraphFilters::read(*folder / "info/commit-graph");
        }
        if (!graph_filters)
            return;
        for (size_t index = 0; index < commits->size(); ++index)
            filters[index] = graph_filters->filter_of(commits->id(index));
    }

    PathColumn& column(std::string const& path)
    {
        read_filters();
        auto found = paths.find(path);
        if (found == paths.end())
            found = paths
                        .emplace(path, std::make_unique<PathColumn>(commits->odb(), path,
                                                                    commits->size()))
                        .first;
        return *found->second;
    }

    PathEntry const& entry(PathColumn& column, uint32_t index)
    {
        if (column.known[index])
            return column.entries[index];
        return column.entry(*commits, filters, index);
    }
};

HistorySearch::HistorySearch(std::unique_ptr<State> state) : m_state(std::move(state)) {}
HistorySearch::HistorySearch(HistorySearch&&) noexcept = default;
HistorySearch& HistorySearch::operator=(HistorySearch&&) noexcept = default;
HistorySearch::~HistorySearch() = default;

Result<HistorySearch> HistorySearch::open(std::string_view repo_path)
{
    auto state = std::make_unique<State>();
    state->repository = TRY(open_repository(repo_path));
    // The cached commit-graph, where there is one, spares the walk parsing every commit.
    (void)attach_commit_graph(state->repository.get());
    return HistorySearch(std::move(state));
}

void HistorySearch::forget()
{
    m_state->commits.reset();
    // The graph may have been written again since.
    m_state->graph_filters.reset();
    m_state->paths.clear();
    m_state->decorations.clear();
}

namespace {

bool text_matches(HistoryCommit const& commit, std::vector<TextTerm> const& texts,
                  std::vector<std::string> const& authors)
{
    for (TextTerm const& term : texts) {
        if (commit.text.find(term.folded) != std::string::npos)
            continue;
        if (term.id_prefix) {
            char hex[GIT_OID_HEXSZ + 1] = {};
            git_oid_tostr(hex, sizeof hex, &commit.id);
            if (std::string_view(hex).starts_with(*term.id_prefix))
                continue;
        }
        return false;
    }
    std::string_view const author = std::string_view(commit.text).substr(commit.author_at);
    for (std::string const& term : authors) {
        if (author.find(term) == std::string_view::npos)
            return false;
    }
    return true;
}

} // namespace

Result<std::vector<HistoryMatch>>
HistorySearch::run(HistoryQuery const& query, size_t limit,
                   std::function<bool(std::span<HistoryMatch const>)> const& found,
                   std::atomic<bool> const* cancel)
{
    State& state = *m_state;
    HistoryCommits& commits = state.walk();
    size_t const count = commits.size();

    std::vector<TextTerm> texts;
    for (std::string const& text : query.texts) {
        TextTerm term{fold_case(text), std::nullopt};
        if (is_hex_prefix(text))
            term.id_prefix = fold_case(text);
        texts.push_back(std::move(term));
    }
    std::vector<std::string> authors;
    for (std::string const& author : query.authors)
        authors.push_back(fold_case(author));
    std::vector<PathColumn*> columns;
    for (std::string const& path : query.paths)
        columns.push_back(&state.column(path));

    // With paths, the walk follows git's default history simplification: a merge that has a
    // parent with the same content at the paths is followed through that parent only, so the
    // commits only its other parents reach are not met at all.
    std::vector<uint8_t> reached(count, columns.empty() ? 1 : 0);
    for (uint32_t tip : commits.tips())
        reached[tip] = 1;
    std::vector<uint32_t> followed(count, none);
    std::vector<uint8_t> matched(count, 0);

    auto same_at_paths = [&](uint32_t a, uint32_t b) {
        return std::all_of(columns.begin(), columns.end(), [&](PathColumn* column) {
            return state.entry(*column, a) == state.entry(*column, b);
        });
    };
    // A commit touches a path when its content there differs from every parent's (from
    // nothing, for a root commit).
    auto touches = [&](uint32_t index, std::vector<uint32_t> const& parents) {
        return std::all_of(columns.begin(), columns.end(), [&](PathColumn* column) {
            PathEntry const& own = state.entry(*column, index);
            if (parents.empty())
                return own.mode != 0;
            return std::none_of(parents.begin(), parents.end(), [&](uint32_t parent) {
                return state.entry(*column, parent) == own;
            });
        });
    };

    std::vector<HistoryMatch> matches;
    size_t handed_out = 0;
    bool stopped = false;
    auto hand_out = [&] {
        if (!found || handed_out == matches.size())
            return;
        std::span<HistoryMatch const> batch(matches.data() + handed_out,
                                            matches.size() - handed_out);
        handed_out = matches.size();
        if (!found(batch))
            stopped = true;
    };
    int64_t const now = seconds_now();
    size_t scanned = 0;
    for (uint32_t index = 0; index < count && !stopped && matches.size() < limit; ++index) {
        if (cancel && index % cancel_check_interval == 0 && cancel->load())
            return Error("cancelled");
        scanned = index + 1;
        if (index % read_ahead == 0) {
            commits.read_range(index, index + read_ahead);
            for (PathColumn* column : columns)
                column->find_range(commits, state.filters, index, index + read_ahead);
        }
        if (!reached[index])
            continue;
        HistoryCommit const& commit = commits.at(index);
        bool shown = true;
        if (!columns.empty()) {
            for (uint32_t parent : commit.parents)
                (void)commits.at(parent);
            if (commit.parents.size() > 1) {
                for (uint32_t parent : commit.parents) {
                    if (same_at_paths(index, parent)) {
                        followed[index] = parent;
                        break;
                    }
                }
            }
            if (followed[index] != none)
                reached[followed[index]] = 1;
            else
                for (uint32_t parent : commit.parents)
                    reached[parent] = 1;
            shown = followed[index] == none && touches(index, commit.parents);
        }
        if (!shown || !text_matches(commit, texts, authors))
            continue;
        matched[index] = 1;
        auto object = lookup_commit(state.repository.get(), commit.id);
        if (object.is_error())
            continue;
        matches.push_back(
            HistoryMatch{commit_entry(object.value().get(), now, state.decorations), {}});
        if (matches.size() - handed_out >= batch_size)
            hand_out();
    }
    hand_out();

    // Each match's parents in the filtered history: the nearest matches along the (simplified)
    // parents, found from the oldest commit read up, each commit's set built from its parents'.
    std::vector<std::vector<uint32_t>> nearest(scanned);
    std::vector<uint32_t> match_places;
    for (size_t index = scanned; index-- > 0;) {
        if (!reached[index])
            continue;
        HistoryCommit const& commit = commits.at(index);
        std::vector<uint32_t> single;
        std::vector<uint32_t> const* parents = &commit.parents;
        if (followed[index] != none) {
            single.push_back(followed[index]);
            parents = &single;
        }
        std::vector<uint32_t> near;
        for (uint32_t parent : *parents) {
            if (parent >= scanned)
                continue;
            if (matched[parent]) {
                near.push_back(parent);
                continue;
            }
            near.insert(near.end(), nearest[parent].begin(), nearest[parent].end());
        }
        std::vector<uint32_t> unique;
        for (uint32_t place : near) {
            if (std::find(unique.begin(), unique.end(), place) == unique.end())
                unique.push_back(place);
        }
        nearest[index] = std::move(unique);
        if (matched[index])
            match_places.push_back(static_cast<uint32_t>(index));
    }
    std::reverse(match_places.begin(), match_places.end());
    // match_places lists the matched commits in walk order, as `matches` does; a match whose
    // commit could not be read is not in `matches`, and it is skipped here too.
    size_t next = 0;
    for (uint32_t place : match_places) {
        if (next >= matches.size())
            break;
        char hex[GIT_OID_HEXSZ + 1] = {};
        git_oid_tostr(hex, sizeof hex, &commits.id(place));
        if (matches[next].entry.id != hex)
            continue;
        for (uint32_t parent : nearest[place]) {
            char parent_hex[GIT_OID_HEXSZ + 1] = {};
            git_oid_tostr(parent_hex, sizeof parent_hex, &commits.id(parent));
            matches[next].shown_parents.emplace_back(parent_hex);
        }
        ++next;
    }
    return matches;
}

} // namespace git_client
