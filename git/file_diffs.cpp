#include "git/file_diffs.h"

#include "base/file_io.h"
#include "base/utf8.h"
#include "diff/highlight.h"
#include "diff/patch_texts.h"
#include "git/snapshot.h"
#include "git2/git2.h"
#include "git2/lookup.h"

#include <git2.h>
#include <map>
#include <span>
#include <sys/stat.h>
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

// Files past this size are left to libgit2, which maps them instead of reading them whole.
constexpr size_t max_contents_bytes = 64u << 20;

bool is_plain_blob(uint32_t mode)
{
    return mode == GIT_FILEMODE_BLOB;
}

// Renders the patch of a modified or deleted regular file from its two contents into `texts`.
// False when the delta is not such a file or a content cannot be read: libgit2 prints it then.
// With `cached_only`, the delta is taken over from an earlier load that found its file
// unchanged, and only the text stored then will do; the file is not looked at again.
bool append_contents_patch(git_repository* repository, git_diff_delta const& delta, DiffSide side,
                           PatchTextCache* cache, std::map<std::string, std::string>& texts,
                           bool cached_only = false)
{
    bool const workdir = side == DiffSide::Unstaged;
    bool const modified = delta.status == GIT_DELTA_MODIFIED &&
                          is_plain_blob(delta.old_file.mode) && is_plain_blob(delta.new_file.mode);
    bool const deleted = delta.status == GIT_DELTA_DELETED && is_plain_blob(delta.old_file.mode);
    if ((!modified && !deleted) || (delta.flags & GIT_DIFF_FLAG_BINARY) || !delta.old_file.path ||
        !delta.new_file.path)
        return false;
    PatchTextCache::Key key;
    if (cache) {
        key.old_id = delta.old_file.id;
        key.new_id = delta.new_file.id;
        key.old_mode = delta.old_file.mode;
        key.new_mode = delta.new_file.mode;
        key.status = delta.status;
        if (modified && workdir)
            key.new_id = git_oid{};
        if (cached_only) {
            std::string const* text = cache->find_taken_over(side, delta.new_file.path, key);
            if (text)
                texts[delta_path(delta)] += *text;
            return text != nullptr;
        }
        if (modified && workdir) {
            // The id of a working-tree file is often not known yet: its file-system data
            // stands in for its content.
            char const* root = git_repository_workdir(repository);
            struct stat info {};
            if (!root || ::lstat((std::string(root) + delta.new_file.path).c_str(), &info) != 0)
                return false;
            key.size = info.st_size;
            key.mtime_ns = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
            key.ctime_ns = info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec;
            key.inode = info.st_ino;
        }
        if (std::string const* text = cache->find(side, delta.new_file.path, key)) {
            texts[delta_path(delta)] += *text;
            return true;
        }
    }
    if (cached_only)
        return false;
    // The patch points into both contents until it is printed.
    auto old_blob = git_out_handle<BlobPtr>(git_blob_lookup, repository, &delta.old_file.id);
    if (old_blob.is_error())
        return false;
    BlobPtr new_blob;
    std::string new_bytes;
    char const* new_content = nullptr;
    size_t new_size = 0;
    if (modified && workdir) {
        char const* root = git_repository_workdir(repository);
        if (!root)
            return false;
        auto read = read_whole_file(std::string(root) + delta.new_file.path, max_contents_bytes);
        if (read.is_error())
            return false;
        new_bytes = read.release_value();
        new_content = new_bytes.data();
        new_size = new_bytes.size();
    } else if (modified) {
        auto found = git_out_handle<BlobPtr>(git_blob_lookup, repository, &delta.new_file.id);
        if (found.is_error())
            return false;
        new_blob = found.release_value();
        new_content = static_cast<char const*>(git_blob_rawcontent(new_blob.get()));
        new_size = static_cast<size_t>(git_blob_rawsize(new_blob.get()));
    }
    git_blob* old = old_blob.value().get();
    if (static_cast<size_t>(git_blob_rawsize(old)) > max_contents_bytes ||
        new_size > max_contents_bytes)
        return false;
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.context_lines = 3;
    git_patch* raw = nullptr;
    // Plain buffers, not the blob itself: a patch from a blob looks up the file's attributes.
    if (git_patch_from_buffers(&raw, git_blob_rawcontent(old),
                               static_cast<size_t>(git_blob_rawsize(old)), delta.old_file.path,
                               new_content, new_size, delta.new_file.path, &options) < 0) {
        git_error_clear();
        return false;
    }
    PatchPtr patch(raw);
    if (!cache)
        return append_patch_text(patch.get(), texts);
    std::map<std::string, std::string> own;
    if (!append_patch_text(patch.get(), own))
        return false;
    std::string& text = own[delta_path(delta)];
    texts[delta_path(delta)] += text;
    cache->store(side, delta.new_file.path, key, std::move(text));
    return true;
}

// The deltas of `diff`, each with its place in it.
std::vector<DeltaSource> sources_of(git_diff* diff)
{
    std::vector<DeltaSource> sources;
    size_t const deltas = git_diff_num_deltas(diff);
    sources.reserve(deltas);
    for (size_t i = 0; i < deltas; ++i) {
        if (git_diff_delta const* delta = git_diff_get_delta(diff, i))
            sources.push_back({delta, diff, i});
    }
    return sources;
}

// The patch texts of the deltas as collect_patch_texts renders them, with the modified and
// deleted regular files made from their contents. `complete` turns false when a delta
// without a diff has no text in the cache.
std::map<std::string, std::string> contents_patch_texts(git_repository* repository,
                                                        std::span<DeltaSource const> sources,
                                                        DiffSide side, PatchTextCache* cache,
                                                        bool& complete)
{
    complete = true;
    std::map<std::string, std::string> texts;
    for (DeltaSource const& source : sources) {
        git_diff_delta const* delta = source.delta;
        // The snapshot's diffs do not ask for untracked contents, so libgit2 prints nothing
        // for an untracked file; with no attributes to look up there is nothing to ask it.
        if (delta->status == GIT_DELTA_UNTRACKED)
            continue;
        if (append_contents_patch(repository, *delta, side, cache, texts, !source.diff))
            continue;
        if (!source.diff) {
            complete = false;
            break;
        }
        git_patch* raw = nullptr;
        if (git_patch_from_diff(&raw, source.diff, source.index) < 0) {
            git_error_clear();
            break;
        }
        PatchPtr patch(raw);
        // No patch: a delta the diff's options leave out.
        if (patch && !append_patch_text(patch.get(), texts))
            break;
    }
    return texts;
}

// Parses the texts of the deltas' files.
std::vector<FileDiff> parse_texts(std::span<DeltaSource const> sources,
                                  std::map<std::string, std::string> texts)
{
    std::vector<FileDiff> files;
    if (texts.empty())
        return files;

    // The status of the first delta filed under each path.
    std::unordered_map<std::string, git_delta_t> first_status;
    first_status.reserve(sources.size());
    for (DeltaSource const& source : sources)
        first_status.emplace(delta_path(*source.delta), source.delta->status);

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

} // namespace

std::vector<FileDiff> parse_diff_files(git_diff* diff)
{
    return parse_texts(sources_of(diff), collect_patch_texts(diff));
}

std::vector<FileDiff> parse_diff_files_from_contents(git_repository* repository, git_diff* diff,
                                                     DiffSide side, PatchTextCache* cache)
{
    if (!diff)
        return {};
    auto const sources = sources_of(diff);
    bool complete = true;
    return parse_texts(sources, contents_patch_texts(repository, sources, side, cache, complete));
}

std::optional<std::vector<FileDiff>>
parse_delta_files_from_contents(git_repository* repository, std::span<DeltaSource const> sources,
                                DiffSide side, PatchTextCache& cache)
{
    bool complete = true;
    auto texts = contents_patch_texts(repository, sources, side, &cache, complete);
    if (!complete)
        return std::nullopt;
    return parse_texts(sources, std::move(texts));
}

bool PatchTextCache::Key::same_sides(Key const& other) const
{
    return git_oid_equal(&old_id, &other.old_id) && git_oid_equal(&new_id, &other.new_id) &&
           old_mode == other.old_mode && new_mode == other.new_mode && status == other.status;
}

bool PatchTextCache::Key::operator==(Key const& other) const
{
    return same_sides(other) && size == other.size && mtime_ns == other.mtime_ns &&
           ctime_ns == other.ctime_ns && inode == other.inode;
}

std::string const* PatchTextCache::find(DiffSide side, std::string const& raw_path, Key const& key)
{
    auto& texts = m_texts[side == DiffSide::Staged ? 0 : 1];
    auto found = texts.find(raw_path);
    if (found == texts.end() || !(found->second.key == key))
        return nullptr;
    found->second.used = true;
    return &found->second.text;
}

std::string const* PatchTextCache::find_taken_over(DiffSide side, std::string const& raw_path,
                                                   Key const& key)
{
    auto& texts = m_texts[side == DiffSide::Staged ? 0 : 1];
    auto found = texts.find(raw_path);
    if (found == texts.end() || !found->second.key.same_sides(key))
        return nullptr;
    found->second.used = true;
    return &found->second.text;
}

void PatchTextCache::store(DiffSide side, std::string const& raw_path, Key const& key,
                           std::string text)
{
    m_texts[side == DiffSide::Staged ? 0 : 1].insert_or_assign(raw_path,
                                                               Entry{key, std::move(text), true});
}

bool PatchTextCache::has(DiffSide side, std::string const& raw_path) const
{
    return m_texts[side == DiffSide::Staged ? 0 : 1].contains(raw_path);
}

void PatchTextCache::forget(std::string const& raw_path)
{
    for (auto& texts : m_texts)
        texts.erase(raw_path);
}

void PatchTextCache::drop_unused(DiffSide side)
{
    auto& texts = m_texts[side == DiffSide::Staged ? 0 : 1];
    std::erase_if(texts, [](auto const& item) { return !item.second.used; });
    for (auto& item : texts)
        item.second.used = false;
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
