#pragma once

#include "base/result.h"
#include "git/snapshot.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include <git2/types.h>

namespace git_client {

// The history beyond the snapshot's window: the same walk as the snapshot's (HEAD and every
// branch, each commit after its children, newest first), read on from any point, page by page.
// Owns its own handle on the repository; use it from one thread at a time.
class HistoryPager {
  public:
    // Opens the repository at `repo_path` (discovered upward) and starts the walk at its top.
    [[nodiscard]] static Result<HistoryPager> open(std::string_view repo_path);

    HistoryPager(HistoryPager&&) noexcept;
    HistoryPager& operator=(HistoryPager&&) noexcept;
    ~HistoryPager();

    // Passes over the next `count` commits without reading them (the ones the caller holds).
    void skip(size_t count);
    // Positions the walk right after the commit `id`; false when the walk has no such commit.
    bool skip_past(std::string_view id);
    // The next at most `count` commits, read exactly as the snapshot reads its window (same
    // fields, labels, relative times); fewer at the end of the history. The lanes are left for
    // the caller, who lays out everything it holds with compute_graph.
    [[nodiscard]] Result<std::vector<CommitEntry>> next(size_t count);
    // Whether the walk has ended.
    bool at_end() const;

  private:
    struct State;
    explicit HistoryPager(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

} // namespace git_client
