#pragma once

#include "base/result.h"
#include "git/snapshot.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace git_client {

// The history filter's query: words and quoted phrases, ANDed.
//   plain text        matches summary, body, author name and e-mail, case-insensitively
//   hex of 4+ digits  also matches commit ids starting with it
//   path:<p>          commits that touch p (a file or a folder), as `git log -- p`
//   author:<a>        commits whose author name or e-mail contains a, case-insensitively
struct HistoryQuery {
    std::vector<std::string> texts;
    std::vector<std::string> paths;
    std::vector<std::string> authors;

    bool empty() const { return texts.empty() && paths.empty() && authors.empty(); }
    bool operator==(HistoryQuery const&) const = default;
};

HistoryQuery parse_history_query(std::string_view query);

// One commit the search found. `entry` is read as the snapshot reads its commits (true parents);
// `shown_parents` are its parents rewritten to the nearest found commits along the parents the
// search followed (all of them, or for a path search those git's history simplification keeps),
// as `git log --parents --graph` draws a filtered log: what the lane graph links.
struct HistoryMatch {
    CommitEntry entry;
    std::vector<std::string> shown_parents;
};

// Searches the whole history (the snapshot's walk: HEAD and every branch). Keeps what a walk
// read, so that a repeated or refined search does not read the commits again. Owns its own
// handle on the repository; use it from one thread at a time.
class HistorySearch {
  public:
    [[nodiscard]] static Result<HistorySearch> open(std::string_view repo_path);

    HistorySearch(HistorySearch&&) noexcept;
    HistorySearch& operator=(HistorySearch&&) noexcept;
    ~HistorySearch();

    // Runs `query`, newest first, handing the matches found so far to `found` in batches while
    // the walk goes (each batch continues the previous one); `found` returns false to stop.
    // Stops early, returning Error "cancelled", once `*cancel` is true. Returns every match in
    // order, with `shown_parents` final (they are settled only at the end).
    [[nodiscard]] Result<std::vector<HistoryMatch>>
    run(HistoryQuery const& query, size_t limit,
        std::function<bool(std::span<HistoryMatch const>)> const& found = {},
        std::atomic<bool> const* cancel = nullptr);

    // Forgets what earlier walks read (the repository's references moved).
    void forget();

  private:
    struct State;
    explicit HistorySearch(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

} // namespace git_client
