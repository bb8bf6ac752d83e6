#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct git_repository;

namespace git_client {

// Keeps what a discard removes from the working tree, so that it can be taken back. Each
// discard becomes one reflog entry of `discarded_ref`, newest first, as the stash keeps its
// entries: a commit whose tree holds the affected files exactly as they were on disk (raw
// bytes, untracked and binary files too) and whose one parent holds them as the discard
// left them. Plain git lists them with "git log -g refs/git-client/discarded" and restores a
// file with "git checkout <entry> -- <path>"; git's reflog expiry removes old ones.

inline constexpr char const* discarded_ref = "refs/git-client/discarded";

enum class DiscardStoreError : uint8_t {
    // The content could not be stored; the discard must not go ahead.
    NotStored = 0,
    // There is no discard left to undo.
    NothingToUndo = 1,
    // A file changed after the discard; undoing would overwrite that change.
    ChangedSince = 2,
    // The entry was not made by a finished discard of this program.
    NotUndoable = 3,
};

// Held across one discard: `begin` stores the files before anything is touched, and the
// destructor, run after the discard, records how the discard left them. When the discard
// changed nothing (it was refused), the entry is taken out again.
class DiscardRecord {
  public:
    // Stores the current content of `files` (repository-relative paths) under an entry
    // described by `what` ("hunk 2 of a.txt"). Fails with NotStored, naming the file, when
    // the content cannot be written to the object database or the reference cannot be updated.
    [[nodiscard]] static Result<DiscardRecord>
    begin(git_repository* repo, std::span<std::string const> files, std::string_view what);

    DiscardRecord(DiscardRecord&& other) noexcept;
    DiscardRecord& operator=(DiscardRecord&&) = delete;
    DiscardRecord(DiscardRecord const&) = delete;
    ~DiscardRecord();

  private:
    DiscardRecord(git_repository* repo, std::string tree_id, std::string message,
                  std::vector<std::string> files);
    void finish() noexcept;

    git_repository* m_repo = nullptr;
    // Hexadecimal id of the tree of the files as they were.
    std::string m_before_tree;
    std::string m_message;
    std::vector<std::string> m_files;
};

// Restores the files of the newest entry as they were before that discard and takes the
// entry out, so a second call undoes the discard before it. Returns the entry's description
// ("hunk 2 of a.txt"). Refuses with ChangedSince, naming the file, when a file is no longer
// as the discard left it, and with NothingToUndo when there is no entry; nothing is written then.
[[nodiscard]] Result<std::string> undo_last_discard(std::string_view repo_path);

} // namespace git_client
