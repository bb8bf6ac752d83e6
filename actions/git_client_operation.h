#pragma once

#include "actions/operation_fields.h"
#include "runtime/actions_registry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

namespace git_client {

using zarn_actions::OperationType;

// What an operation does to the user's work, as its published action tells clients.
enum class OperationEffect : uint8_t {
    // Leaves the work as it is: navigation, switching branches, fetching.
    None = 0,
    // Undone by its counterpart: staging and unstaging.
    Reversible = 1,
    // Changes the repository.
    Changing = 2,
    // Throws work away; published as destructive.
    Destructive = 3,
};

// What every operation declares about itself, beside its fields.
struct OperationTraits {
    // The variant's name in the serialised form ("StageFile").
    std::string_view name;
    OperationType type = OperationType::Repository;
    OperationEffect effect = OperationEffect::Changing;
    // Talks to a remote, so runs on the worker.
    bool remote = false;
    // Why the demonstration repository refuses it; empty when it runs there too.
    std::string_view demo_refusal;
};

// A navigation or repository command, as the window or automation asks for it. This variant
// is the one list of operations: each alternative declares its traits and its fields
// (`fields()`, in the order the serialised form writes them), the checks
// (actions/operation_checks.cpp) and the back ends (actions/repository_backend.h) take it
// by overload, so an operation without a check or a back-end function does not compile.
// Every `path` holds the exact bytes of a file's path (FileEntry::raw_path), which need not
// be UTF-8.

struct ShowChanges {
    static constexpr OperationTraits traits{"ShowChanges", OperationType::Navigation,
                                            OperationEffect::None};

    bool operator==(ShowChanges const&) const = default;
};

struct ShowHistory {
    static constexpr OperationTraits traits{"ShowHistory", OperationType::Navigation,
                                            OperationEffect::None};

    bool operator==(ShowHistory const&) const = default;
};

struct ShowBranches {
    static constexpr OperationTraits traits{"ShowBranches", OperationType::Navigation,
                                            OperationEffect::None};

    bool operator==(ShowBranches const&) const = default;
};

// `area` is "staged", "unstaged" or "untracked".
struct OpenChange {
    static constexpr OperationTraits traits{"OpenChange", OperationType::Navigation,
                                            OperationEffect::None};
    std::string area;
    std::string path;
    static constexpr auto fields()
    {
        return std::tuple{field("area", &OpenChange::area), path_field("path", &OpenChange::path)};
    }

    bool operator==(OpenChange const&) const = default;
};

// `id` is the full commit id as the snapshot holds it.
struct OpenCommit {
    static constexpr OperationTraits traits{"OpenCommit", OperationType::Navigation,
                                            OperationEffect::None};
    std::string id;
    static constexpr auto fields() { return std::tuple{field("id", &OpenCommit::id)}; }

    bool operator==(OpenCommit const&) const = default;
};

struct StageAll {
    static constexpr OperationTraits traits{"StageAll", OperationType::Repository,
                                            OperationEffect::Reversible};

    bool operator==(StageAll const&) const = default;
};

struct UnstageAll {
    static constexpr OperationTraits traits{"UnstageAll", OperationType::Repository,
                                            OperationEffect::Reversible};

    bool operator==(UnstageAll const&) const = default;
};

struct StageFile {
    static constexpr OperationTraits traits{"StageFile", OperationType::Repository,
                                            OperationEffect::Reversible};
    std::string path;
    static constexpr auto fields() { return std::tuple{path_field("path", &StageFile::path)}; }

    bool operator==(StageFile const&) const = default;
};

struct UnstageFile {
    static constexpr OperationTraits traits{"UnstageFile", OperationType::Repository,
                                            OperationEffect::Reversible};
    std::string path;
    static constexpr auto fields() { return std::tuple{path_field("path", &UnstageFile::path)}; }

    bool operator==(UnstageFile const&) const = default;
};

struct DiscardFile {
    static constexpr OperationTraits traits{
        "DiscardFile", OperationType::Repository, OperationEffect::Destructive, false,
        "discard is unavailable in the demonstration repository"};
    std::string path;
    static constexpr auto fields() { return std::tuple{path_field("path", &DiscardFile::path)}; }

    bool operator==(DiscardFile const&) const = default;
};

struct Commit {
    static constexpr OperationTraits traits{"Commit", OperationType::Repository,
                                            OperationEffect::Changing};
    std::string message;
    static constexpr auto fields() { return std::tuple{field("message", &Commit::message)}; }

    bool operator==(Commit const&) const = default;
};

struct CreateBranch {
    static constexpr OperationTraits traits{"CreateBranch", OperationType::Repository,
                                            OperationEffect::Changing, false,
                                            "branch creation requires a real repository"};
    std::string name;
    static constexpr auto fields() { return std::tuple{field("name", &CreateBranch::name)}; }

    bool operator==(CreateBranch const&) const = default;
};

struct CheckoutBranch {
    static constexpr OperationTraits traits{"CheckoutBranch", OperationType::Repository,
                                            OperationEffect::None, false,
                                            "checking out a branch requires a real repository"};
    std::string name;
    static constexpr auto fields() { return std::tuple{field("name", &CheckoutBranch::name)}; }

    bool operator==(CheckoutBranch const&) const = default;
};

struct DeleteBranch {
    static constexpr OperationTraits traits{"DeleteBranch", OperationType::Repository,
                                            OperationEffect::Destructive, false,
                                            "deleting a branch requires a real repository"};
    std::string name;
    static constexpr auto fields() { return std::tuple{field("name", &DeleteBranch::name)}; }

    bool operator==(DeleteBranch const&) const = default;
};

struct SaveStash {
    static constexpr OperationTraits traits{"SaveStash", OperationType::Repository,
                                            OperationEffect::Changing, false,
                                            "stashing requires a real repository"};
    std::string message;
    static constexpr auto fields() { return std::tuple{field("message", &SaveStash::message)}; }

    bool operator==(SaveStash const&) const = default;
};

// `index` is N of stash@{N}.
struct ApplyStash {
    static constexpr OperationTraits traits{"ApplyStash", OperationType::Repository,
                                            OperationEffect::Changing, false,
                                            "applying a stash requires a real repository"};
    uint64_t index = 0;
    static constexpr auto fields() { return std::tuple{field("index", &ApplyStash::index)}; }

    bool operator==(ApplyStash const&) const = default;
};

struct Fetch {
    static constexpr OperationTraits traits{"Fetch", OperationType::Repository,
                                            OperationEffect::None, true};
    std::string remote;
    static constexpr auto fields() { return std::tuple{field("remote", &Fetch::remote)}; }

    bool operator==(Fetch const&) const = default;
};

struct Pull {
    static constexpr OperationTraits traits{"Pull", OperationType::Repository,
                                            OperationEffect::Changing, true};
    std::string remote;
    static constexpr auto fields() { return std::tuple{field("remote", &Pull::remote)}; }

    bool operator==(Pull const&) const = default;
};

struct Push {
    static constexpr OperationTraits traits{"Push", OperationType::Repository,
                                            OperationEffect::Changing, true};
    std::string remote;
    static constexpr auto fields() { return std::tuple{field("remote", &Push::remote)}; }

    bool operator==(Push const&) const = default;
};

// Restores the files of the newest discard when they are still as it left them.
struct UndoDiscard {
    static constexpr OperationTraits traits{"UndoDiscard", OperationType::Repository,
                                            OperationEffect::Changing, false,
                                            "undo is unavailable in the demonstration repository"};

    bool operator==(UndoDiscard const&) const = default;
};

// Changed lines of one file, `lines` in the text form diff/line_selection.h reads ("-7,+12-15"):
// removed lines by their old number, added lines by their new number, optionally followed by
// what the user saw of them, " #" and the digest of their texts (diff/shown_change.h:
// "-7,+12-15 #0123456789abcdef"); the window always sends it.
struct StageLines {
    static constexpr OperationTraits traits{"StageLines", OperationType::Repository,
                                            OperationEffect::Reversible};
    std::string path;
    std::string lines;
    static constexpr auto fields()
    {
        return std::tuple{path_field("path", &StageLines::path),
                          field("lines", &StageLines::lines)};
    }

    bool operator==(StageLines const&) const = default;
};

struct UnstageLines {
    static constexpr OperationTraits traits{"UnstageLines", OperationType::Repository,
                                            OperationEffect::Reversible};
    std::string path;
    std::string lines;
    static constexpr auto fields()
    {
        return std::tuple{path_field("path", &UnstageLines::path),
                          field("lines", &UnstageLines::lines)};
    }

    bool operator==(UnstageLines const&) const = default;
};

struct DiscardLines {
    static constexpr OperationTraits traits{
        "DiscardLines", OperationType::Repository, OperationEffect::Destructive, false,
        "discard is unavailable in the demonstration repository"};
    std::string path;
    std::string lines;
    static constexpr auto fields()
    {
        return std::tuple{path_field("path", &DiscardLines::path),
                          field("lines", &DiscardLines::lines)};
    }

    bool operator==(DiscardLines const&) const = default;
};

// One hunk of one file's diff, named by what the user saw of it: `hunk` in the text form of
// diff/shown_change.h, the header's ranges and the digest of its lines
// ("-12,7 +12,8 #0123456789abcdef"), as view.state lists them for the selected file.
struct StageHunk {
    static constexpr OperationTraits traits{"StageHunk", OperationType::Repository,
                                            OperationEffect::Reversible};
    std::string path;
    std::string hunk;
    static constexpr auto fields()
    {
        return std::tuple{path_field("path", &StageHunk::path), field("hunk", &StageHunk::hunk)};
    }

    bool operator==(StageHunk const&) const = default;
};

struct UnstageHunk {
    static constexpr OperationTraits traits{"UnstageHunk", OperationType::Repository,
                                            OperationEffect::Reversible};
    std::string path;
    std::string hunk;
    static constexpr auto fields()
    {
        return std::tuple{path_field("path", &UnstageHunk::path),
                          field("hunk", &UnstageHunk::hunk)};
    }

    bool operator==(UnstageHunk const&) const = default;
};

struct DiscardHunk {
    static constexpr OperationTraits traits{
        "DiscardHunk", OperationType::Repository, OperationEffect::Destructive, false,
        "discard is unavailable in the demonstration repository"};
    std::string path;
    std::string hunk;
    static constexpr auto fields()
    {
        return std::tuple{path_field("path", &DiscardHunk::path),
                          field("hunk", &DiscardHunk::hunk)};
    }

    bool operator==(DiscardHunk const&) const = default;
};

using GitClientOperation =
    std::variant<ShowChanges, ShowHistory, ShowBranches, OpenChange, OpenCommit, StageAll,
                 UnstageAll, StageFile, UnstageFile, DiscardFile, Commit, CreateBranch,
                 CheckoutBranch, DeleteBranch, SaveStash, ApplyStash, Fetch, Pull, Push,
                 UndoDiscard, StageLines, UnstageLines, DiscardLines, StageHunk, UnstageHunk,
                 DiscardHunk>;

// The traits the operation's alternative declares.
OperationTraits const& operation_traits(GitClientOperation const& operation);
// Those of the alternative with that index; index must be below the variant's size.
OperationTraits const& operation_traits_at(size_t index);

inline OperationType operation_type(GitClientOperation const& operation)
{
    return operation_traits(operation).type;
}

// Whether the operation talks to a remote (Fetch, Pull, Push) and so runs on the worker.
inline bool is_remote_operation(GitClientOperation const& operation)
{
    return operation_traits(operation).remote;
}

// The variant's name as written in its serialised form ("ShowChanges", "OpenChange", …).
inline std::string_view operation_name(GitClientOperation const& operation)
{
    return operation_traits(operation).name;
}

} // namespace git_client
