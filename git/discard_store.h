#pragma once

#include "base/result.h"
#include "git/repository.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <git2/oid.h>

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
    // The entry was not made by a finished discard of this program, or the discard could be
    // neither recorded nor put back: plain git restores it.
    NotUndoable = 3,
    // A folder on the way to a file to restore is a symbolic link now.
    BeyondSymbolicLink = 4,
};

// What a discard will leave in its file, when the caller knows it before touching the disk.
struct LeftContent {
    std::string_view bytes;
    bool executable = false;
};

// How a discard leaves its files, when no LeftContent says it.
enum class LeftAs : uint8_t {
    // As "git checkout -- <file>": the index's version, or nothing.
    Checkout = 0,
    // Not known ahead (a hunk): room is kept on the disk to record it, or to put the files
    // back, afterwards.
    Unforeseen = 1,
};

// Held across one discard, which is all or nothing. `begin` stores the files as they are and
// as the discard will leave them, flushed to the disk, before anything is touched; `finish`
// then reports success only when "Undo last discard" will bring the files back. When the
// discard changed nothing (it was refused or failed), the entry is taken out again; when it
// left the files otherwise than foreseen and that cannot be recorded, the files are put back.
class DiscardRecord {
  public:
    // Stores the current content of `files` (repository-relative paths) under an entry
    // described by `what` ("hunk 2 of a.txt"), with how the discard leaves them: as `left`
    // says (a LeftContent for a discard of one file). Fails with NotStored, naming the file,
    // when the entry cannot be written and flushed; nothing is left of it then.
    [[nodiscard]] static Result<DiscardRecord>
    begin(git_repository* repo, std::span<std::string const> files, std::string_view what,
          std::variant<LeftAs, LeftContent> left = LeftAs::Checkout);

    DiscardRecord(DiscardRecord&& other) noexcept;
    DiscardRecord& operator=(DiscardRecord&&) = delete;
    DiscardRecord(DiscardRecord const&) = delete;
    ~DiscardRecord();

    // Ends the discard whose own result is `outcome`. Succeeds when the files are as the entry
    // says the discard left them, whatever `outcome` says. Returns `outcome`'s error when
    // nothing was discarded (the entry is taken out), NotStored when the files were put back
    // because the discard failed half way or how it left them could not be stored, and
    // NotUndoable, naming the git command that restores them, when they could not be put back.
    [[nodiscard]] Result<void> finish(Result<void> outcome);

  private:
    DiscardRecord(git_repository* repo, git_oid before_tree, git_oid left_tree, std::string message,
                  std::vector<std::string> files, std::string reserved);

    git_repository* m_repo = nullptr;
    git_oid m_before_tree{};
    // The tree of the files as the entry says the discard leaves them.
    git_oid m_left_tree{};
    std::string m_message;
    std::vector<std::string> m_files;
    // A file holding disk space for the work after an unforeseen discard; empty for none.
    std::string m_reserved;
};

// Restores the files of the newest entry as they were before that discard and takes the
// entry out, so a second call undoes the discard before it. Returns the entry's description
// ("hunk 2 of a.txt"). Refuses with ChangedSince, naming the file, when a file is no longer
// as the discard left it, with BeyondSymbolicLink when a folder on the way to a file is a
// symbolic link now (as git refuses), and with NothingToUndo when there is no entry; nothing is
// written then. A symbolic link where a file is restored is replaced, never written through.
[[nodiscard]] Result<std::string> undo_last_discard(RepositoryRef repo_path);

} // namespace git_client
