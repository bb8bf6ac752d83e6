#pragma once

#include "base/result.h"
#include "diff/file_diff.h"
#include "git/graph.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git_client {

enum class ChangeArea : uint8_t {
    Staged = 0,
    Unstaged = 1,
    Untracked = 2,
};

enum class ChangeKind : uint8_t {
    Added = 0,
    Modified = 1,
    Deleted = 2,
    Renamed = 3,
    Untracked = 4,
    Conflicted = 5,
    // A file that became a symbolic link, or the other way round ("T" in git status).
    TypeChanged = 6,
};

enum class RefKind : uint8_t {
    Head = 0,
    Branch = 1,
    RemoteBranch = 2,
    Tag = 3,
};

// "staged", "unstaged" or "untracked": how an area is named where it is published or parsed.
std::string_view change_area_name(ChangeArea area);
std::optional<ChangeArea> parse_change_area(std::string_view name);

// One changed file. A conflicted file sits in the staged list with area Unstaged.
// `path` is for reading only (UTF-8, invalid bytes replaced, so two names can look alike);
// `raw_path` holds the exact bytes Git stores, and every operation, lookup and id uses it.
struct FileEntry {
    std::string path;
    std::optional<std::string> old_path;
    uint32_t additions = 0;
    uint32_t deletions = 0;
    ChangeArea area = ChangeArea::Unstaged;
    ChangeKind kind = ChangeKind::Modified;
    std::string raw_path;

    bool operator==(FileEntry const&) const = default;
};

struct RefLabel {
    std::string name;
    RefKind kind = RefKind::Branch;

    bool operator==(RefLabel const&) const = default;
};

struct CommitEntry {
    std::string id;
    std::string summary;
    std::string body;
    std::string author_name;
    std::string author_email;
    int64_t time = 0;
    std::string relative_time;
    std::vector<std::string> parents;
    std::vector<RefLabel> refs;
    std::vector<FileEntry> files;
    size_t lane = 0;

    bool operator==(CommitEntry const&) const = default;
};

struct BranchEntry {
    std::string name;
    std::string target;
    std::optional<std::string> upstream;
    uint32_t ahead = 0;
    uint32_t behind = 0;
    bool is_current = false;
    bool is_remote = false;

    bool operator==(BranchEntry const&) const = default;
};

struct TagEntry {
    std::string name;
    std::string target;
    std::optional<std::string> message;

    bool operator==(TagEntry const&) const = default;
};

struct StashEntry {
    std::string message;
    std::string branch;
    size_t index = 0;

    bool operator==(StashEntry const&) const = default;
};

struct RemoteEntry {
    std::string name;
    std::string url;

    bool operator==(RemoteEntry const&) const = default;
};

// Everything the screens show about one repository, read in one pass. Never changed after
// the load, except the commits' lanes, which compute_graph may recompute.
struct RepositorySnapshot {
    std::string name;
    std::string head;
    std::string workdir;
    std::vector<FileEntry> staged;
    std::vector<FileEntry> unstaged;
    std::vector<FileEntry> untracked;
    std::vector<CommitEntry> commits;
    std::vector<BranchEntry> branches;
    std::vector<TagEntry> tags;
    std::vector<StashEntry> stashes;
    std::vector<RemoteEntry> remotes;
    std::string user_name;
    std::string user_email;
    size_t graph_width = 0;

    bool operator==(RepositorySnapshot const&) const = default;
};

// The two diffs a changed file can have: HEAD to index, or index to working tree (where
// untracked files are too).
enum class DiffSide : uint8_t {
    Staged = 0,
    Unstaged = 1,
};

// The side on which an entry of `area` has its diff.
DiffSide diff_side(ChangeArea area);

// The parsed diff of every changed file, keyed by the exact bytes of its path and its side.
class FileDiffTable {
  public:
    using Key = std::pair<std::string, DiffSide>;

    // The diff of the file whose path is exactly `raw_path` on that side, or null when the
    // table has none.
    FileDiff const* find(std::string_view raw_path, DiffSide side) const;
    void set(std::string raw_path, DiffSide side, FileDiff diff);

    size_t size() const { return m_diffs.size(); }
    bool empty() const { return m_diffs.empty(); }
    auto begin() const { return m_diffs.begin(); }
    auto end() const { return m_diffs.end(); }

    bool operator==(FileDiffTable const&) const = default;

  private:
    // Orders keys by path, then side, and compares them with a borrowed path too, so that a
    // lookup (once per painted frame) allocates nothing.
    struct KeyOrder {
        using is_transparent = void;
        template<typename A, typename B> bool operator()(A const& a, B const& b) const
        {
            return std::pair<std::string_view, DiffSide>(a.first, a.second) <
                   std::pair<std::string_view, DiffSide>(b.first, b.second);
        }
    };

    std::map<Key, FileDiff, KeyOrder> m_diffs;
};

struct LoadedSnapshot {
    RepositorySnapshot snapshot;
    FileDiffTable diffs;
    // The lanes of snapshot.commits, as the load computed them for graph_width.
    CommitGraph graph;
};

// The snapshot's list of changed files in one area.
std::vector<FileEntry> const& change_list(RepositorySnapshot const& snapshot, ChangeArea area);

// Where a changed file sits in a snapshot: its list (the list, not the entry's own area: a
// conflicted entry sits in the staged list) and its position in that list.
struct ChangeSelection {
    ChangeArea list = ChangeArea::Staged;
    size_t index = 0;

    bool operator==(ChangeSelection const&) const = default;
};

// The path of a changed file as operations and ids use it: the exact bytes (raw_path); entries
// built by hand (the demonstration repository, tests) may carry only the text.
std::string_view entry_path(FileEntry const& entry);

// The diff shown for the changed file at `change` (its staged side in the staged list), or
// null.
FileDiff const* find_change_diff(RepositorySnapshot const& snapshot, FileDiffTable const& diffs,
                                 ChangeSelection change);

// Reads the repository that contains `path` (a working-tree path or the repository
// directory). Only finding or opening the repository can fail; every other piece that
// cannot be read is left empty. Never writes to the repository.
[[nodiscard]] Result<LoadedSnapshot> load_snapshot(std::string_view path);

} // namespace git_client
