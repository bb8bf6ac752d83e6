#include "git/file_diffs.h"

#include "diff/highlight.h"
#include "diff/patch_texts.h"
#include "git/snapshot.h"
#include "base/utf8.h"

#include <unordered_map>

namespace git_client {

namespace {

// Positions of the first entry for each exact path, so that counts are copied without a
// search.
std::unordered_map<std::string_view, FileEntry*> first_entries(std::vector<FileEntry>& entries)
{
    std::unordered_map<std::string_view, FileEntry*> first;
    first.reserve(entries.size());
    for (auto& entry : entries)
        first.emplace(entry.raw_path, &entry);
    return first;
}

} // namespace

std::vector<FileDiff> parse_diff_files(git_diff* diff)
{
    std::vector<FileDiff> files;
    auto texts = collect_patch_texts(diff);
    if (texts.empty())
        return files;

    // The status of the first delta filed under each path.
    std::unordered_map<std::string, git_delta_t> first_status;
    size_t const deltas = git_diff_num_deltas(diff);
    first_status.reserve(deltas);
    for (size_t i = 0; i < deltas; ++i) {
        git_diff_delta const* delta = git_diff_get_delta(diff, i);
        if (delta)
            first_status.emplace(delta_path(*delta), delta->status);
    }

    files.reserve(texts.size());
    for (auto& [raw_path, text] : texts) {
        std::string const path = to_utf8_lossy(raw_path);
        FileDiff file_diff = parse_file_diff(path, language_for_path(path), text);
        file_diff.raw_path = raw_path;
        std::string().swap(text);
        if (auto found = first_status.find(raw_path); found != first_status.end()) {
            if (found->second == GIT_DELTA_ADDED || found->second == GIT_DELTA_UNTRACKED)
                file_diff.is_new = true;
            if (found->second == GIT_DELTA_DELETED)
                file_diff.is_deleted = true;
        }
        files.push_back(std::move(file_diff));
    }
    return files;
}

void add_file_diffs(std::vector<FileDiff> files, DiffSide side, RepositorySnapshot& snapshot,
                    FileDiffTable& table)
{
    bool const staged = side == DiffSide::Staged;
    auto primary = first_entries(staged ? snapshot.staged : snapshot.unstaged);
    auto secondary = staged ? decltype(primary){} : first_entries(snapshot.untracked);
    for (auto& file_diff : files) {
        FileEntry* entry = nullptr;
        if (auto found = primary.find(file_diff.raw_path); found != primary.end())
            entry = found->second;
        else if (auto other = secondary.find(file_diff.raw_path); other != secondary.end())
            entry = other->second;
        // A renamed entry sits under its old name, whose diff here is the removal of the
        // whole old file: the rename itself adds and removes nothing, so it keeps 0 and 0.
        if (entry && entry->kind != ChangeKind::Renamed) {
            entry->additions = file_diff.additions();
            entry->deletions = file_diff.deletions();
        }
        std::string raw_path = file_diff.raw_path;
        table.set(std::move(raw_path), side, std::move(file_diff));
    }
}

void build_file_diffs(git_repository*, git_diff* diff, DiffSide side, LoadedSnapshot& snapshot)
{
    add_file_diffs(parse_diff_files(diff), side, snapshot.snapshot, snapshot.diffs);
}

} // namespace git_client
