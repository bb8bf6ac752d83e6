#include "git/snapshot.h"

#include "base/utf8.h"
#include "git/file_diffs.h"
#include "git/graph.h"
#include "git/relative_time.h"
#include "git/repository.h"
#include "git/snapshot_steps.h"
#include "git2/git2.h"

namespace git_client {

std::string_view change_area_name(ChangeArea area)
{
    switch (area) {
    case ChangeArea::Staged:
        return "staged";
    case ChangeArea::Unstaged:
        return "unstaged";
    case ChangeArea::Untracked:
        return "untracked";
    }
    return "unstaged";
}

std::optional<ChangeArea> parse_change_area(std::string_view name)
{
    for (ChangeArea area : {ChangeArea::Staged, ChangeArea::Unstaged, ChangeArea::Untracked}) {
        if (change_area_name(area) == name)
            return area;
    }
    return std::nullopt;
}

DiffSide diff_side(ChangeArea area)
{
    return area == ChangeArea::Staged ? DiffSide::Staged : DiffSide::Unstaged;
}

FileDiff const* FileDiffTable::find(std::string_view raw_path, DiffSide side) const
{
    auto found = m_diffs.find(std::pair<std::string_view, DiffSide>(raw_path, side));
    return found == m_diffs.end() ? nullptr : &found->second;
}

void FileDiffTable::set(std::string raw_path, DiffSide side, FileDiff diff)
{
    m_diffs.insert_or_assign(Key(std::move(raw_path), side), std::move(diff));
}

Result<LoadedSnapshot> load_snapshot(std::string_view path)
{
    ensure_libgit2_initialized();
    // Search upward from `path`, across file-system boundaries and with no ceiling; the
    // caller shows its own text, so the error is libgit2's own.
    // Opening from the path itself (not from the git directory discovery names) keeps the
    // working tree of a ".git" file that points to a separate git directory.
    auto repository = TRY(open_repository_at(std::string(path), GIT_REPOSITORY_OPEN_CROSS_FS));
    return load_snapshot_from(repository.get(), SnapshotStrategy::Fast);
}

std::vector<FileEntry> const& change_list(RepositorySnapshot const& snapshot, ChangeArea area)
{
    switch (area) {
    case ChangeArea::Staged:
        return snapshot.staged;
    case ChangeArea::Unstaged:
        return snapshot.unstaged;
    case ChangeArea::Untracked:
        return snapshot.untracked;
    }
    return snapshot.unstaged;
}

std::string_view entry_path(FileEntry const& entry)
{
    return entry.raw_path.empty() ? std::string_view(entry.path) : std::string_view(entry.raw_path);
}

FileDiff const* find_change_diff(RepositorySnapshot const& snapshot, FileDiffTable const& diffs,
                                 ChangeSelection change)
{
    auto const& list = change_list(snapshot, change.list);
    if (change.index >= list.size())
        return nullptr;
    return diffs.find(entry_path(list[change.index]), diff_side(change.list));
}

} // namespace git_client
