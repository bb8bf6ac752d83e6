#include "git/snapshot.h"

#include "git/file_diffs.h"
#include "git/graph.h"
#include "git/relative_time.h"
#include "git/snapshot_steps.h"
#include "git2/git2.h"
#include "base/utf8.h"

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

FileDiff const* FileDiffTable::find(std::string_view path, bool staged) const
{
    auto found = m_diffs.find(std::pair<std::string_view, bool>(path, staged));
    return found == m_diffs.end() ? nullptr : &found->second;
}

void FileDiffTable::set(std::string path, bool staged, FileDiff diff)
{
    m_diffs.insert_or_assign(Key(std::move(path), staged), std::move(diff));
}

Result<LoadedSnapshot> load_snapshot(std::string_view path)
{
    ensure_libgit2_initialized();
    // Search upward from `path`, across file-system boundaries and with no ceiling; the
    // caller shows its own text, so the error is libgit2's own.
    // Opening from the path itself (not from the git directory discovery names) keeps the
    // working tree of a ".git" file that points to a separate git directory.
    std::string const start(path);
    git_repository* raw = nullptr;
    if (int rc = git_repository_open_ext(&raw, start.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr); rc < 0)
        return git_error_for(rc);
    RepositoryPtr repository(raw);
    return load_snapshot_from(repository.get(), SnapshotStrategy::Fast);
}

} // namespace git_client
