#pragma once

#include "diff/file_diff.h"

#include <cstdint>
#include <git2/diff.h>
#include <git2/oid.h>
#include <git2/types.h>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace git_client {

struct RepositorySnapshot;
struct LoadedSnapshot;
class FileDiffTable;
enum class DiffSide : uint8_t;

// Every file of a libgit2 diff, parsed, with the new/deleted flags its delta adds.
std::vector<FileDiff> parse_diff_files(git_diff* diff);

// Patch texts of files made from their contents, kept from one load to the next. A text is
// reused while everything it was made from is unchanged: both sides' ids and modes, the
// delta's status and, for a working-tree file, its size, times and inode.
class PatchTextCache {
  public:
    struct Key {
        git_oid old_id{};
        git_oid new_id{};
        uint32_t old_mode = 0;
        uint32_t new_mode = 0;
        int status = 0;
        int64_t size = -1;
        int64_t mtime_ns = 0;
        int64_t ctime_ns = 0;
        uint64_t inode = 0;

        // Equal but for the working-tree file's size, times and inode.
        bool same_sides(Key const& other) const;
        bool operator==(Key const& other) const;
    };

    // The text stored for the file at `raw_path` on `side` under `key`; null when none.
    std::string const* find(DiffSide side, std::string const& raw_path, Key const& key);
    // The same for a delta taken over from the load that stored the text, whose file is known
    // to be unchanged since: the file-system part of the key is not compared.
    std::string const* find_taken_over(DiffSide side, std::string const& raw_path, Key const& key);
    void store(DiffSide side, std::string const& raw_path, Key const& key, std::string text);
    // Whether a text is stored for the file at `raw_path` on `side`, under any key.
    bool has(DiffSide side, std::string const& raw_path) const;
    // Forgets the file at `raw_path` on both sides.
    void forget(std::string const& raw_path);
    // Drops every text of `side` that was neither asked for nor stored since the last call.
    void drop_unused(DiffSide side);
    void clear()
    {
        for (auto& texts : m_texts)
            texts.clear();
    }

  private:
    struct Entry {
        Key key;
        std::string text;
        bool used = false;
    };
    std::unordered_map<std::string, Entry> m_texts[2];
};

// The same files, but a modified or deleted regular file (mode 100644 on both sides) is
// compared from its two contents alone: its blob, and its working-tree bytes on the unstaged
// side or its new blob on the staged side. That skips libgit2's per-file attribute lookups;
// every other file is printed by libgit2. Equal to parse_diff_files only where
// attributes_cannot_apply holds. `diff` was made in `repository` without untracked contents
// (GIT_DIFF_SHOW_UNTRACKED_CONTENT), so its untracked files have no text.
// `cache`, when given, supplies texts made by earlier loads and keeps the new ones.
std::vector<FileDiff> parse_diff_files_from_contents(git_repository* repository, git_diff* diff,
                                                     DiffSide side,
                                                     PatchTextCache* cache = nullptr);

// One delta to print: the delta at `index` of `diff`, or, with no diff, a delta taken over
// from an earlier load that found its file unchanged, whose text only the cache can give.
struct DeltaSource {
    git_diff_delta const* delta = nullptr;
    git_diff* diff = nullptr;
    size_t index = 0;
};

// parse_diff_files_from_contents for deltas that may come from several diffs, in the order
// the one diff holding them all would give. nullopt when a delta without a diff has no text
// in `cache` under its current key.
std::optional<std::vector<FileDiff>>
parse_delta_files_from_contents(git_repository* repository, std::span<DeltaSource const> sources,
                                DiffSide side, PatchTextCache& cache);

// Stores parsed files in `table` under (raw path, side) and copies their line counts into the
// snapshot's entries, as build_file_diffs does.
void add_file_diffs(std::vector<FileDiff> files, DiffSide side, RepositorySnapshot& snapshot,
                    FileDiffTable& table);

// Parses every file of `diff`, made in `repository`, into the loaded snapshot's table under
// (raw path, side) and copies each file's added and removed line counts into the snapshot's
// first entry with exactly that path: in the staged list for the staged side, else in the
// unstaged list, else in the untracked list. A renamed entry keeps 0 and 0: its diff is filed
// under the new name.
void build_file_diffs(git_repository* repository, git_diff* diff, DiffSide side,
                      LoadedSnapshot& snapshot);

} // namespace git_client
