#include "git/snapshot_loader.h"

#include "git/index_record.h"
#include "git/repository.h"
#include "git/snapshot_attributes.h"
#include "git/snapshot_reuse.h"
#include "git/snapshot_steps.h"
#include "git2/lookup.h"

#include <algorithm>
#include <cerrno>
#include <git2.h>
#include <initializer_list>
#include <optional>
#include <sys/stat.h>

namespace git_client {

namespace {

// What stat says about a file. A file that is not there has size -1, so that it differs from
// an empty one, and zero for the rest.
struct FileStamp {
    int64_t size = -1;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    uint64_t inode = 0;

    bool operator==(FileStamp const&) const = default;
};

FileStamp stamp_of(std::string const& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return {};
    return FileStamp{info.st_size, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
                     info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec,
                     static_cast<uint64_t>(info.st_ino)};
}

std::string found_config(int (*find)(git_buf*))
{
    GitBuf path;
    if (find(path.get()) < 0) {
        git_error_clear();
        return {};
    }
    return std::string(path.view());
}

// Every reference with its target, HEAD first: the history part depends on nothing else of
// the repository's (besides the files stamped beside it).
std::string reference_list(git_repository* repository)
{
    std::string list;
    auto add = [&](git_reference* reference) {
        list += git_reference_name(reference) ? git_reference_name(reference) : "";
        list += ' ';
        if (git_oid const* target = git_reference_target(reference)) {
            char hex[GIT_OID_HEXSZ + 1] = {};
            git_oid_tostr(hex, sizeof hex, target);
            list += hex;
        } else if (char const* symbolic = git_reference_symbolic_target(reference)) {
            list += symbolic;
        }
        list += '\n';
    };
    if (auto head = lookup_reference(repository, "HEAD"); head.is_ok())
        add(head.value().get());
    using ReferenceIteratorPtr = CHandle<git_reference_iterator, git_reference_iterator_free>;
    auto listed = git_out_handle<ReferenceIteratorPtr>(git_reference_iterator_new, repository);
    if (listed.is_error())
        return list + "(unlisted)";
    while (true) {
        git_reference* raw = nullptr;
        int const rc = git_reference_next(&raw, listed.value().get());
        if (rc == GIT_ITEROVER)
            break;
        if (rc < 0) {
            git_error_clear();
            return list + "(unreadable)";
        }
        ReferencePtr reference(raw);
        add(reference.get());
    }
    return list;
}

// The files besides the working tree's .gitignore files that decide what is ignored:
// info/exclude, and core.excludesFile or, when unset, "ignore" in libgit2's XDG folders.
std::vector<FileStamp> ignore_stamps(git_repository* repository, std::string const& common)
{
    std::vector<FileStamp> stamps{stamp_of(common + "info/exclude")};
    if (auto config = repository_config_snapshot(repository); config.is_ok()) {
        GitBuf path;
        if (git_config_get_path(path.get(), config.value().get(), "core.excludesFile") == 0) {
            stamps.push_back(stamp_of(std::string(path.view())));
            return stamps;
        }
        git_error_clear();
    }
    if (auto folders = search_path_folders(GIT_CONFIG_LEVEL_XDG); folders.is_ok()) {
        for (auto const& folder : folders.value())
            stamps.push_back(stamp_of(folder + "/ignore"));
    } else {
        git_error_clear();
    }
    return stamps;
}

bool names_ignore_file(std::string_view path)
{
    constexpr std::string_view name = ".gitignore";
    return path.ends_with(name) &&
           (path.size() == name.size() || path[path.size() - name.size() - 1] == '/');
}

// The id of HEAD's tree, or empty.
std::string head_tree(git_repository* repository)
{
    auto tree = revparse_single(repository, "HEAD^{tree}");
    if (tree.is_error())
        return {};
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, git_object_id(tree.value().get()));
    return hex;
}

// Above this many changed paths a reload reads everything again: a diff limited to a long
// list of paths saves little over the whole one, and taking the rest over costs more.
size_t change_limit(size_t index_entries)
{
    return std::clamp<size_t>(index_entries / 8, 256, 4000);
}

// The paths where the trees `before` and `after` (hexadecimal ids) differ. nullopt when
// either cannot be read or more than `limit` differ.
std::optional<std::vector<std::string>> tree_changes(git_repository* repository,
                                                     std::string const& before,
                                                     std::string const& after, size_t limit)
{
    git_oid before_id{};
    git_oid after_id{};
    if (before.empty() || after.empty() || git_oid_fromstr(&before_id, before.c_str()) < 0 ||
        git_oid_fromstr(&after_id, after.c_str()) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    auto before_tree = lookup_tree(repository, before_id);
    auto after_tree = lookup_tree(repository, after_id);
    if (before_tree.is_error() || after_tree.is_error())
        return std::nullopt;
    // No rename detection: both sides of every change are wanted anyway.
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    git_diff* raw = nullptr;
    if (git_diff_tree_to_tree(&raw, repository, before_tree.value().get(), after_tree.value().get(),
                              &options) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    DiffPtr diff(raw);
    size_t const count = git_diff_num_deltas(diff.get());
    if (count > limit)
        return std::nullopt;
    std::vector<std::string> paths;
    for (size_t i = 0; i < count; ++i) {
        git_diff_delta const* delta = git_diff_get_delta(diff.get(), i);
        if (!delta)
            return std::nullopt;
        for (char const* path : {delta->old_file.path, delta->new_file.path}) {
            if (path)
                paths.emplace_back(path);
        }
    }
    return paths;
}

// Adds `path` as a diff's candidate list names it: as a file, and as a directory standing for
// everything under it.
void add_candidate(std::vector<std::string>& candidates, std::string_view path)
{
    candidates.emplace_back(path);
    candidates.push_back(std::string(path) + "/");
}

void sort_candidates(std::vector<std::string>& candidates)
{
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
}

// A hint as the loader uses it: without trailing slashes; empty for the working tree's root.
std::string_view trimmed_hint(std::string_view path)
{
    while (path.ends_with('/'))
        path.remove_suffix(1);
    return path;
}

// Whether a hint or a path where the index or HEAD's tree changed names an attributes file,
// which changes how every file below it compares, on both sides.
bool names_attributes(std::span<std::string const> hints,
                      std::initializer_list<std::optional<std::vector<std::string>> const*> changes)
{
    for (auto const& path : hints) {
        if (names_attributes_file(trimmed_hint(path)))
            return true;
    }
    for (auto const* paths : changes) {
        if (*paths && std::any_of((*paths)->begin(), (*paths)->end(), names_attributes_file))
            return true;
    }
    return false;
}

SnapshotLoader::Reading reading_of(SnapshotReuse::StagedMade made)
{
    switch (made) {
    case SnapshotReuse::StagedMade::Whole:
        return SnapshotLoader::Reading::Everything;
    case SnapshotReuse::StagedMade::ChangedPaths:
        return SnapshotLoader::Reading::ChangedPaths;
    case SnapshotReuse::StagedMade::TakenOver:
        return SnapshotLoader::Reading::TakenOver;
    }
    return SnapshotLoader::Reading::Everything;
}

} // namespace

struct SnapshotLoader::Stamps {
    // Records the entries of `index`, whose file was stamped in `index`, and returns the paths
    // whose entries changed since `before` recorded its own; nullopt when that is unknown.
    std::optional<std::vector<std::string>> record_index(git_index* index, Stamps* before,
                                                         size_t limit);

    std::vector<FileStamp> configuration;
    FileStamp index;
    // The entries of the index the load read, while it had no conflicts.
    std::optional<IndexRecord> index_entries;
    std::string head_tree;
    std::string references;
    std::vector<FileStamp> history_files;
    std::vector<FileStamp> ignore_files;
};

std::optional<std::vector<std::string>>
SnapshotLoader::Stamps::record_index(git_index* index_handle, Stamps* before, size_t limit)
{
    if (before && before->index == index && index.size >= 0) {
        index_entries = std::move(before->index_entries);
        return std::vector<std::string>{};
    }
    if (!index_handle || index.size < 0)
        return std::nullopt;
    // The load reads this same index: libgit2 reads the file again only once it changes.
    if (git_index_read(index_handle, false) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    index_entries = IndexRecord::of(index_handle);
    // The working-tree pass trusts files older than the index file; were the new file older
    // than the one before, an entry it trusted could have turned racy.
    if (!before || !before->index_entries || !index_entries ||
        index.mtime_ns < before->index.mtime_ns)
        return std::nullopt;
    return IndexRecord::changed_paths(*before->index_entries, *index_entries, limit);
}

SnapshotLoader::SnapshotLoader(std::string path, RepositoryPtr repository)
    : m_path(std::move(path)), m_repository(std::move(repository)),
      m_reuse(std::make_unique<SnapshotReuse>())
{
}

SnapshotLoader::SnapshotLoader(SnapshotLoader&&) noexcept = default;
SnapshotLoader& SnapshotLoader::operator=(SnapshotLoader&&) noexcept = default;
SnapshotLoader::~SnapshotLoader() = default;

Result<SnapshotLoader> SnapshotLoader::open(std::string_view path)
{
    auto repository = TRY(open_repository_at(std::string(path), GIT_REPOSITORY_OPEN_CROSS_FS));
    return SnapshotLoader(std::string(path), std::move(repository));
}

void SnapshotLoader::reopen()
{
    m_reuse = std::make_unique<SnapshotReuse>();
    m_stamps.reset();
    // Opening worked before; should it fail now, the old handle serves on (with nothing kept).
    if (auto repository = open_repository_at(m_path, GIT_REPOSITORY_OPEN_CROSS_FS);
        repository.is_ok()) {
        m_repository = repository.release_value();
    }
}

Result<LoadedSnapshot> SnapshotLoader::load(std::span<std::string const> changed_paths, Scope scope)
{
    git_repository* repository = m_repository.get();
    std::string const common = git_repository_commondir(repository);
    std::string const own = git_repository_path(repository);
    auto stamps = std::make_unique<Stamps>();
    stamps->configuration = {stamp_of(common + "config"), stamp_of(own + "config.worktree"),
                             stamp_of(found_config(git_config_find_global)),
                             stamp_of(found_config(git_config_find_xdg)),
                             stamp_of(found_config(git_config_find_system))};
    if (m_stamps && m_stamps->configuration != stamps->configuration) {
        reopen();
        repository = m_repository.get();
    }
    IndexPtr index;
    if (auto opened = repository_index(repository); opened.is_ok()) {
        index = opened.release_value();
        if (char const* index_path = git_index_path(index.get()))
            stamps->index = stamp_of(index_path);
    } else {
        git_error_clear();
    }
    stamps->head_tree = head_tree(repository);
    stamps->references = reference_list(repository);
    stamps->history_files = {stamp_of(common + "logs/refs/stash"), stamp_of(common + "shallow"),
                             stamp_of(common + "info/grafts")};
    stamps->ignore_files = ignore_stamps(repository, common);

    SnapshotReuse& reuse = *m_reuse;
    size_t const limit = change_limit(index ? git_index_entrycount(index.get()) : 0);
    // The paths whose index entries changed since the previous load; nullopt when unknown.
    std::optional<std::vector<std::string>> index_changes =
        stamps->record_index(index.get(), m_stamps.get(), limit);
    // The paths where HEAD's tree changed since the previous load; nullopt when unknown.
    std::optional<std::vector<std::string>> head_changes;
    if (m_stamps && m_stamps->head_tree == stamps->head_tree)
        head_changes.emplace();
    else if (m_stamps && index_changes)
        head_changes = tree_changes(repository, m_stamps->head_tree, stamps->head_tree, limit);

    bool const attributes_changed =
        names_attributes(changed_paths, {&index_changes, &head_changes});

    reuse.reuse_history = m_stamps && m_stamps->references == stamps->references &&
                          m_stamps->history_files == stamps->history_files;
    reuse.reuse_staged = false;
    reuse.staged_paths.reset();
    if (index_changes && head_changes && !attributes_changed) {
        std::vector<std::string> paths;
        for (auto const* changes : {&*index_changes, &*head_changes}) {
            for (auto const& path : *changes)
                add_candidate(paths, path);
        }
        sort_candidates(paths);
        if (paths.empty())
            reuse.reuse_staged = true;
        else
            reuse.staged_paths = std::move(paths);
    }
    reuse.unstaged_candidates.reset();
    reuse.changed_paths.reset();

    char const* workdir = git_repository_workdir(repository);
    bool whole_tree = scope == Scope::Everything || !index_changes || attributes_changed ||
                      !reuse.candidates || !workdir;
    std::vector<std::string> candidates;
    // Every working-tree path named, while the deltas of the others still hold.
    std::optional<std::vector<std::string>> changed;
    if (m_stamps && m_stamps->ignore_files == stamps->ignore_files)
        changed.emplace();
    if (!whole_tree) {
        candidates = *reuse.candidates;
        for (auto const& path : changed_paths) {
            std::string_view const trimmed = trimmed_hint(path);
            if (trimmed.empty() || trimmed == ".git" || trimmed.starts_with(".git/")) {
                if (trimmed.empty())
                    whole_tree = true;
                continue;
            }
            struct stat info {};
            std::string const full = std::string(workdir) + std::string(trimmed);
            // A directory may hide any number of changes: check everything then.
            if (::lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                whole_tree = true;
                break;
            }
            add_candidate(candidates, trimmed);
            // A new ignore rule may hide a file whose delta would otherwise be taken over.
            if (changed && names_ignore_file(trimmed))
                changed.reset();
            if (changed)
                changed->emplace_back(trimmed);
        }
        // An entry the index changed compares differently with its file; the other entries,
        // and so their files' deltas, are as the previous load saw them.
        for (auto const& path : *index_changes) {
            add_candidate(candidates, path);
            if (changed && names_ignore_file(path))
                changed.reset();
            if (changed)
                changed->push_back(path);
        }
    }
    if (!whole_tree) {
        sort_candidates(candidates);
        reuse.unstaged_candidates = std::move(candidates);
        reuse.changed_paths = std::move(changed);
    }
    for (auto const& path : changed_paths)
        reuse.patches.forget(path);

    reuse.staged_made = SnapshotReuse::StagedMade::Whole;
    LoadedSnapshot loaded = load_snapshot_from(repository, SnapshotStrategy::Fast, &reuse);
    // An index written while the load ran may have been read in part: the next load then
    // compares everything rather than trust the entries recorded before.
    if (index && git_index_path(index.get()) &&
        stamp_of(git_index_path(index.get())) != stamps->index) {
        stamps->index = {};
        stamps->index_entries.reset();
    }
    m_stamps = std::move(stamps);
    m_last_load.working_tree = whole_tree ? Reading::Everything : Reading::ChangedPaths;
    m_last_load.staged = reading_of(reuse.staged_made);
    return loaded;
}

} // namespace git_client
