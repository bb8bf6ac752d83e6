#pragma once

#include "base/latest_job_thread.h"
#include "base/result.h"
#include "git/blame.h"
#include "git/commit_changes.h"
#include "git/file_history.h"
#include "git/history_search.h"
#include "git/snapshot.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace git_client {

// The most commits a filter shows.
inline constexpr size_t history_search_limit = 100000;

// What the History screen reads off the interface thread: the selected commit's changes, the
// pages past the snapshot's window, and filter searches. Each kind runs on a thread of its own
// where a newer request cancels the older one; results wait in an inbox that the window empties
// at each tick, `wake` asking for that tick from the worker's thread.
class HistoryJobs {
  public:
    struct Changes {
        std::string commit;
        Result<CommitChanges> changes;
    };
    struct Page {
        // How many commits the list held when the page was asked for.
        size_t held = 0;
        std::vector<CommitEntry> commits;
        bool at_end = false;
        std::optional<std::string> error;
    };
    struct Search {
        std::string query;
        // The matches found since the last batch of this search; with `finished`, every match
        // again, with its final lanes' parents.
        std::vector<HistoryMatch> matches;
        bool finished = false;
        std::optional<std::string> error;
    };
    // A file's history: the commits that changed it, each read as the history list shows it,
    // with the path the file had there.
    struct FileHistory {
        std::string path;
        std::optional<std::string> start;
        std::vector<CommitEntry> commits;
        std::vector<std::string> paths;
        bool finished = false;
        std::optional<std::string> error;
    };
    // One commit's diff of one file.
    struct FileChange {
        std::string commit;
        std::string path;
        Result<FileDiff> diff;
    };
    // A blame as far as it is settled; with `finished`, whole.
    struct BlameUpdate {
        std::string key;
        Blame blame;
        bool finished = false;
        std::optional<std::string> error;
    };
    using Outcome = std::variant<Changes, Page, Search, FileHistory, FileChange, BlameUpdate>;

    HistoryJobs(std::string repo_path, std::function<void()> wake);
    ~HistoryJobs();
    HistoryJobs(HistoryJobs const&) = delete;
    HistoryJobs& operator=(HistoryJobs const&) = delete;

    void load_changes(std::string commit);
    // Reads `count` commits past the `held` ones the list holds, the last being `last_id`.
    void load_page(size_t held, std::string last_id, size_t count);
    void search(std::string query);
    void cancel_search();
    void load_file_history(std::string path, std::optional<std::string> start);
    void load_file_change(std::string commit, std::string path);
    // `key` names the request in the updates.
    void load_blame(std::string key, std::string path, BlameOptions options);
    // The history moved: pages and searches start their walks again.
    void forget_history();

    std::vector<Outcome> take_results();

  private:
    struct Shared;

    std::shared_ptr<Shared> m_shared;
    // Last, so that they stop before what their jobs use goes.
    LatestJobThread m_changes_thread{"git-commit"};
    LatestJobThread m_page_thread{"git-history"};
    LatestJobThread m_search_thread{"git-search"};
    LatestJobThread m_file_history_thread{"git-file-log"};
    LatestJobThread m_file_change_thread{"git-file-diff"};
    LatestJobThread m_blame_thread{"git-blame"};
};

} // namespace git_client
