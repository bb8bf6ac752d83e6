#include "git/snapshot_loader.h"

#include "git/repository.h"
#include "git/snapshot_attributes.h"
#include "git/snapshot_reuse.h"
#include "git/snapshot_steps.h"
#include "git2/lookup.h"

#include <algorithm>
#include <cerrno>
#include <git2.h>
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

} // namespace

struct SnapshotLoader::Stamps {
    std::vector<FileStamp> configuration;
    FileStamp index;
    std::string head_tree;
    std::string references;
    std::vector<FileStamp> history_files;
    std::vector<FileStamp> ignore_files;
};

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
    if (auto index = repository_index(repository); index.is_ok()) {
        if (char const* index_path = git_index_path(index.value().get()))
            stamps->index = stamp_of(index_path);
    }
    stamps->head_tree = head_tree(repository);
    stamps->references = reference_list(repository);
    stamps->history_files = {stamp_of(common + "logs/refs/stash"), stamp_of(common + "shallow"),
                             stamp_of(common + "info/grafts")};
    stamps->ignore_files = ignore_stamps(repository, common);

    SnapshotReuse& reuse = *m_reuse;
    bool const same_index = m_stamps && m_stamps->index == stamps->index && stamps->index.size >= 0;
    bool const same_head = m_stamps && m_stamps->head_tree == stamps->head_tree;
    reuse.reuse_history = m_stamps && m_stamps->references == stamps->references &&
                          m_stamps->history_files == stamps->history_files;
    reuse.reuse_staged = same_index && same_head;
    reuse.unstaged_candidates.reset();
    reuse.changed_paths.reset();

    char const* workdir = git_repository_workdir(repository);
    bool whole_tree = scope == Scope::Everything || !same_index || !reuse.candidates || !workdir;
    std::vector<std::string> candidates;
    // Every working-tree path named, while the deltas of the others still hold.
    std::optional<std::vector<std::string>> changed;
    if (m_stamps && m_stamps->ignore_files == stamps->ignore_files)
        changed.emplace();
    if (!whole_tree) {
        candidates = *reuse.candidates;
        for (auto const& path : changed_paths) {
            std::string_view trimmed = path;
            while (trimmed.ends_with('/'))
                trimmed.remove_suffix(1);
            if (trimmed.empty() || trimmed == ".git" || trimmed.starts_with(".git/")) {
                if (trimmed.empty())
                    whole_tree = true;
                continue;
            }
            struct stat info {};
            std::string const full = std::string(workdir) + std::string(trimmed);
            // A directory may hide any number of changes, an attributes file changes how
            // every file below it compares: check everything then.
            if (names_attributes_file(trimmed) ||
                (::lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
                whole_tree = true;
                break;
            }
            candidates.emplace_back(trimmed);
            candidates.push_back(std::string(trimmed) + "/");
            // A new ignore rule may hide a file whose delta would otherwise be taken over.
            if (changed && names_ignore_file(trimmed))
                changed.reset();
            if (changed)
                changed->emplace_back(trimmed);
        }
    }
    if (!whole_tree) {
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        reuse.unstaged_candidates = std::move(candidates);
        reuse.changed_paths = std::move(changed);
    }
    for (auto const& path : changed_paths)
        reuse.patches.forget(path);

    LoadedSnapshot loaded = load_snapshot_from(repository, SnapshotStrategy::Fast, &reuse);
    m_stamps = std::move(stamps);
    return loaded;
}

} // namespace git_client
