/*
 * Registers the History screen's automation methods, each a read-only call that finds the open
 * view through the host's application and answers in JSON. Every handler first passes through
 * open_view, then calls a free function that opens its own repository, pager or search
 * synchronously on the calling thread; it does not use HistoryJobs or its kept walkers. When the
 * view has no repo_path (the demonstration repository), commit.show, history.search and
 * history.page answer from the snapshot's in-memory commits. file.history and file.blame fail
 * through open_real in that case.
 */
#include "ui/history_methods.h"

#include "git/blame.h"
#include "git/commit_changes.h"
#include "git/file_history.h"
#include "git/history_pages.h"
#include "git/history_search.h"
#include "git/repository.h"
#include "git/snapshot_read.h"
#include "runtime/rpc_method_table.h"
#include "runtime/ui/automation_host.h"
#include "ui/git_client_app.h"
#include "ui/history_jobs.h"
#include "ui/view_state.h"

#include <algorithm>

namespace git_client {

using zarn_automation::invalid_params;
using zarn_automation::Json;
using zarn_automation::MethodCall;
using zarn_automation::MethodEffect;
using zarn_automation::ParamType;
using zarn_ui::automation::AutomationHost;

namespace {

// The most commits one "history.page" call returns.
constexpr size_t page_count_limit = 5000;

// Any value outside the listed kinds falls through the switch to "modified".
std::string_view kind_word(ChangeKind kind)
{
    switch (kind) {
    case ChangeKind::Added:
        return "added";
    case ChangeKind::Modified:
        return "modified";
    case ChangeKind::Deleted:
        return "deleted";
    case ChangeKind::Renamed:
        return "renamed";
    case ChangeKind::Untracked:
        return "untracked";
    case ChangeKind::Conflicted:
        return "conflicted";
    case ChangeKind::TypeChanged:
        return "type-changed";
    }
    return "modified";
}

// Fails when the host's application is not a GitClientApp, or when its state has no repository
// open. The returned pointer points into the app's state.
Result<ViewState const*> open_view(AutomationHost& host)
{
    auto* app = dynamic_cast<GitClientApp*>(&host.application());
    if (!app || app->state().no_repository)
        return Error("no repository is open");
    return &app->state();
}

// old_path is JSON null when the entry has none. `binary` is supplied by the caller.
Json file_json(FileEntry const& file, bool binary)
{
    return Json{{"path", file.path},
                {"old_path", file.old_path ? Json(*file.old_path) : Json(nullptr)},
                {"kind", kind_word(file.kind)},
                {"additions", file.additions},
                {"deletions", file.deletions},
                {"binary", binary}};
}

Result<Json> show_commit(ViewState const& state, std::string const& id)
{
    Json files = Json::array();
    Json patches = Json::object();
    if (!state.repo_path) {
        // The demonstration repository carries its commits' files, without patches.
        for (CommitEntry const& commit : state.snapshot.commits) {
            if (commit.id != id)
                continue;
            for (FileEntry const& file : commit.files)
                files.push_back(file_json(file, false));
            // Returns at the first commit with the id, and patches stays empty on this path.
            return Json{{"files", std::move(files)}, {"patches", std::move(patches)}};
        }
        return invalid_params("no commit " + id);
    }
    auto repository = TRY(open_repository(*state.repo_path));
    auto changes = TRY(load_commit_changes(repository.get(), id));
    for (size_t i = 0; i < changes.files.size(); ++i) {
        // A file past the end of diffs counts as not binary, and one past the end of patches gets
        // no patch. Patches are keyed by the file's path, so a repeated path keeps the last patch.
        bool const binary = i < changes.diffs.size() && changes.diffs[i].is_binary;
        files.push_back(file_json(changes.files[i], binary));
        if (i < changes.patches.size())
            patches[changes.files[i].path] = changes.patches[i];
    }
    return Json{{"files", std::move(files)}, {"patches", std::move(patches)}};
}

Result<Json> search_history(ViewState const& state, std::string const& text, size_t limit)
{
    Json ids = Json::array();
    HistoryQuery const query = parse_history_query(text);
    if (!state.repo_path) {
        for (CommitEntry const& commit : state.snapshot.commits) {
            // Every commit is scanned, but at most `limit` ids are kept. A limit of 0 gives an
            // empty list.
            if (ids.size() < limit && commit_matches_in_memory(commit, query))
                ids.push_back(commit.id);
        }
        return Json{{"commits", std::move(ids)}};
    }
    auto search = TRY(HistorySearch::open(*state.repo_path));
    // The search is opened fresh for each call, so nothing is kept between calls.
    auto found = TRY(search.run(query, limit));
    for (HistoryMatch const& match : found)
        ids.push_back(match.entry.id);
    return Json{{"commits", std::move(ids)}};
}

// The walk from its top up to `count` commits past `after`, laid out as the window lays out
// what it holds, so that the lanes are the window's.
Result<Json> history_page(ViewState const& state, std::string const& after, size_t count)
{
    std::vector<CommitEntry> commits;
    if (state.repo_path) {
        auto pager = TRY(HistoryPager::open(*state.repo_path));
        // Where the page starts once `after` was read (0: from the top).
        std::optional<size_t> start;
        if (after.empty())
            start = 0;
        // Reads whole pages of history_limit until the walk ends or, once `after` has been seen,
        // enough commits follow it. For example, with `after` at position 250 and count 100,
        // reading stops once 350 commits are held. If `after` never appears, the whole walk is
        // read.
        while (!pager.at_end() && !(start && commits.size() >= *start + count)) {
            auto page = TRY(pager.next(history_limit));
            if (page.empty())
                break;
            for (auto& commit : page) {
                commits.push_back(std::move(commit));
                if (!start && commits.back().id == after)
                    start = commits.size();
            }
        }
    } else {
        commits = state.snapshot.commits;
    }
    // The graph is computed over everything read from the top, not just the rows returned, which
    // is why the walk always starts from its top.
    CommitGraph const graph = compute_graph(commits);
    size_t first = 0;
    // The position is searched for again because the demonstration branch never sets start. An id
    // not among the commits read is reported as a parameter error.
    if (!after.empty()) {
        auto it = std::find_if(commits.begin(), commits.end(),
                               [&](CommitEntry const& c) { return c.id == after; });
        if (it == commits.end())
            return invalid_params("no commit " + after + " in the history");
        first = static_cast<size_t>(it - commits.begin()) + 1;
    }
    Json rows = Json::array();
    // Stops at count rows or at the end of what was read, whichever comes first.
    for (size_t i = first; i < commits.size() && i < first + count; ++i) {
        rows.push_back(Json{{"id", commits[i].id},
                            {"summary", commits[i].summary},
                            {"parents", commits[i].parents},
                            {"lane", graph.rows[i]}});
    }
    return Json{{"commits", std::move(rows)}};
}

Result<RepositoryPtr> open_real(ViewState const& state)
{
    // The demonstration repository has no path on disk to open.
    if (!state.repo_path)
        return Error("the demonstration repository has no file history");
    return open_repository(*state.repo_path);
}

Result<Json> file_history_of(ViewState const& state, std::string const& path,
                             std::optional<std::string> const& start)
{
    auto repository = TRY(open_real(state));
    auto found = TRY(file_history(repository.get(), path, start));
    Json commits = Json::array();
    for (FileHistoryEntry const& entry : found)
        commits.push_back(Json{{"id", entry.commit}, {"path", entry.path}});
    return Json{{"commits", std::move(commits)}};
}

Result<Json> blame_of(ViewState const& state, std::string const& path, BlameOptions const& options)
{
    auto repository = TRY(open_real(state));
    auto blame = TRY(blame_file(repository.get(), path, options));
    Json lines = Json::array();
    for (BlameBlock const& block : blame.blocks) {
        BlameCommit const& commit = blame.commits.at(block.commit);
        for (size_t i = 0; i < block.count; ++i) {
            lines.push_back(Json{{"line", block.first_line + i},
                                 {"commit", commit.id},
                                 {"original_line", block.original_line + i},
                                 {"author", commit.author_name},
                                 {"time", commit.author_time}});
        }
    }
    return Json{{"lines", std::move(lines)}, {"binary", blame.binary}};
}

std::optional<std::string> optional_text(MethodCall const& call, char const* name)
{
    // An absent key gives nullopt rather than an empty string.
    if (!call.params.contains(name))
        return std::nullopt;
    return call.params[name].get<std::string>();
}

} // namespace

// Each handler captures host by reference, so host must outlive any use of these table entries.
void add_history_methods(zarn_automation::MethodTable& table, AutomationHost& host)
{
    table.add("commit.show", {{"commit", ParamType::String, true}}, MethodEffect::ReadsOnly,
              [&host](MethodCall const& call) -> Result<Json> {
                  auto const* state = TRY(open_view(host));
                  return show_commit(*state, call.params["commit"].get<std::string>());
              });
    table.add("history.search",
              {{"query", ParamType::String, true}, {"limit", ParamType::Unsigned, false}},
              MethodEffect::ReadsOnly, [&host](MethodCall const& call) -> Result<Json> {
                  auto const* state = TRY(open_view(host));
                  // Without a limit, the search is capped at history_search_limit, the same cap
                  // the window's filter uses.
                  size_t const limit = call.params.contains("limit")
                                           ? call.params["limit"].get<size_t>()
                                           : history_search_limit;
                  return search_history(*state, call.params["query"].get<std::string>(), limit);
              });
    table.add("history.page",
              {{"after", ParamType::String, false}, {"count", ParamType::Unsigned, false}},
              MethodEffect::ReadsOnly, [&host](MethodCall const& call) -> Result<Json> {
                  auto const* state = TRY(open_view(host));
                  std::string const after =
                      call.params.contains("after") ? call.params["after"].get<std::string>() : "";
                  // Without a count, one history_limit page is returned.
                  size_t count = call.params.contains("count") ? call.params["count"].get<size_t>()
                                                               : history_limit;
                  // A count of 0 or above page_count_limit is rejected before anything is read.
                  // The cap bounds the rows returned, not how far the walk is read to find
                  // `after`.
                  if (count == 0 || count > page_count_limit)
                      return invalid_params("count must be between 1 and " +
                                            std::to_string(page_count_limit));
                  return history_page(*state, after, count);
              });
    table.add("file.history",
              {{"path", ParamType::String, true}, {"commit", ParamType::String, false}},
              MethodEffect::ReadsOnly, [&host](MethodCall const& call) -> Result<Json> {
                  auto const* state = TRY(open_view(host));
                  return file_history_of(*state, call.params["path"].get<std::string>(),
                                         optional_text(call, "commit"));
              });
    table.add("file.blame",
              {{"path", ParamType::String, true},
               {"commit", ParamType::String, false},
               {"ignore_whitespace", ParamType::Boolean, false}},
              MethodEffect::ReadsOnly, [&host](MethodCall const& call) -> Result<Json> {
                  auto const* state = TRY(open_view(host));
                  BlameOptions options;
                  options.commit = optional_text(call, "commit");
                  // ignore_whitespace is false unless the key is present and true.
                  options.ignore_whitespace = call.params.contains("ignore_whitespace") &&
                                              call.params["ignore_whitespace"].get<bool>();
                  return blame_of(*state, call.params["path"].get<std::string>(), options);
              });
}

} // namespace git_client
