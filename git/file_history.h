#pragma once

#include "base/result.h"

#include <atomic>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <git2/types.h>

namespace git_client {

// One commit that changed a file, and the path the file had in that commit.
struct FileHistoryEntry {
    std::string commit;
    std::string path;

    bool operator==(FileHistoryEntry const&) const = default;
};

// The commits that changed `path`, newest first, following its renames as
// `git log --follow --format=%H -- <path>` does from `start` (a hex id; none: HEAD). Hands
// each batch found to `found` while it walks (false stops it). Fails with a clear text for a
// path that never existed there; Error "cancelled" soon after `*cancel` turns true.
[[nodiscard]] Result<std::vector<FileHistoryEntry>>
file_history(git_repository* repository, std::string_view path,
             std::optional<std::string> const& start = std::nullopt,
             std::function<bool(std::span<FileHistoryEntry const>)> const& found = {},
             std::atomic<bool> const* cancel = nullptr);

} // namespace git_client
