#pragma once

#include "runtime/actions_registry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace git_client {

// A navigation or repository command, as the window or automation asks for it. The variant's
// index is the operation's number (ShowChanges 0 … Push 18, then UndoDiscard 19, the line
// operations StageLines 20, UnstageLines 21, DiscardLines 22 and the hunk operations
// StageHunk 23, UnstageHunk 24, DiscardHunk 25). Every `path` holds the exact
// bytes of a file's path (FileEntry::raw_path), which need not be UTF-8.

struct ShowChanges {
    bool operator==(ShowChanges const&) const = default;
};

struct ShowHistory {
    bool operator==(ShowHistory const&) const = default;
};

struct ShowBranches {
    bool operator==(ShowBranches const&) const = default;
};

// `area` is "staged", "unstaged" or "untracked".
struct OpenChange {
    std::string area;
    std::string path;

    bool operator==(OpenChange const&) const = default;
};

// `id` is the full commit id as the snapshot holds it.
struct OpenCommit {
    std::string id;

    bool operator==(OpenCommit const&) const = default;
};

struct StageAll {
    bool operator==(StageAll const&) const = default;
};

struct UnstageAll {
    bool operator==(UnstageAll const&) const = default;
};

struct StageFile {
    std::string path;

    bool operator==(StageFile const&) const = default;
};

struct UnstageFile {
    std::string path;

    bool operator==(UnstageFile const&) const = default;
};

struct DiscardFile {
    std::string path;

    bool operator==(DiscardFile const&) const = default;
};

struct Commit {
    std::string message;

    bool operator==(Commit const&) const = default;
};

struct CreateBranch {
    std::string name;

    bool operator==(CreateBranch const&) const = default;
};

struct CheckoutBranch {
    std::string name;

    bool operator==(CheckoutBranch const&) const = default;
};

struct DeleteBranch {
    std::string name;

    bool operator==(DeleteBranch const&) const = default;
};

struct SaveStash {
    std::string message;

    bool operator==(SaveStash const&) const = default;
};

// `index` is N of stash@{N}.
struct ApplyStash {
    uint64_t index = 0;

    bool operator==(ApplyStash const&) const = default;
};

struct Fetch {
    std::string remote;

    bool operator==(Fetch const&) const = default;
};

struct Pull {
    std::string remote;

    bool operator==(Pull const&) const = default;
};

struct Push {
    std::string remote;

    bool operator==(Push const&) const = default;
};

// Restores the files of the newest discard when they are still as it left them.
struct UndoDiscard {
    bool operator==(UndoDiscard const&) const = default;
};

// Changed lines of one file, `lines` in the text form diff/line_selection.h reads ("-7,+12-15"):
// removed lines by their old number, added lines by their new number, optionally followed by
// what the user saw of them, " #" and the digest of their texts (diff/shown_change.h:
// "-7,+12-15 #0123456789abcdef"); the window always sends it.
struct StageLines {
    std::string path;
    std::string lines;

    bool operator==(StageLines const&) const = default;
};

struct UnstageLines {
    std::string path;
    std::string lines;

    bool operator==(UnstageLines const&) const = default;
};

struct DiscardLines {
    std::string path;
    std::string lines;

    bool operator==(DiscardLines const&) const = default;
};

// One hunk of one file's diff, named by what the user saw of it: `hunk` in the text form of
// diff/shown_change.h, the header's ranges and the digest of its lines
// ("-12,7 +12,8 #0123456789abcdef"), as view.state lists them for the selected file.
struct StageHunk {
    std::string path;
    std::string hunk;

    bool operator==(StageHunk const&) const = default;
};

struct UnstageHunk {
    std::string path;
    std::string hunk;

    bool operator==(UnstageHunk const&) const = default;
};

struct DiscardHunk {
    std::string path;
    std::string hunk;

    bool operator==(DiscardHunk const&) const = default;
};

using GitClientOperation =
    std::variant<ShowChanges, ShowHistory, ShowBranches, OpenChange, OpenCommit, StageAll,
                 UnstageAll, StageFile, UnstageFile, DiscardFile, Commit, CreateBranch,
                 CheckoutBranch, DeleteBranch, SaveStash, ApplyStash, Fetch, Pull, Push,
                 UndoDiscard, StageLines, UnstageLines, DiscardLines, StageHunk, UnstageHunk,
                 DiscardHunk>;

using zarn_actions::OperationType;

// Navigation for ShowChanges to OpenCommit, Repository for the rest.
OperationType operation_type(GitClientOperation const& operation);

// Whether the operation talks to a remote (Fetch, Pull, Push) and so runs on the worker.
bool is_remote_operation(GitClientOperation const& operation);

// The variant's name as written in its serialised form ("ShowChanges", "OpenChange", …).
std::string_view operation_name(GitClientOperation const& operation);
// The name of the variant with that index; index must be below 26.
std::string_view operation_name_at(size_t index);

} // namespace git_client
