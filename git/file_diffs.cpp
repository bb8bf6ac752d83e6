#include "git/file_diffs.h"

#include "base/file_io.h"
#include "base/utf8.h"
#include "diff/highlight.h"
#include "diff/patch_texts.h"
#include "git/snapshot.h"
#include "git/snapshot_read.h"
#include "git2/git2.h"
#include "git2/lookup.h"

#include <git2.h>
#include <map>
#include <span>
#include <sys/stat.h>
#include <thread>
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

// Whether the delta is a modified or deleted regular file whose patch can be made from its
// two contents; libgit2 prints every other delta.
bool has_contents_patch(git_diff_delta const& delta)
{
    bool const modified = delta.status == GIT_DELTA_MODIFIED &&
                          is_plain_blob(delta.old_file.mode) && is_plain_blob(delta.new_file.mode);
    bool const deleted = delta.status == GIT_DELTA_DELETED && is_plain_blob(delta.old_file.mode);
    return (modified || deleted) && !(delta.flags & GIT_DIFF_FLAG_BINARY) && delta.old_file.path &&
           delta.new_file.path;
}

bool is_workdir_modification(git_diff_delta const& delta, DiffSide side)
{
    return side == DiffSide::Unstaged && delta.status == GIT_DELTA_MODIFIED;
}

// The cache key of a delta has_contents_patch takes. False when the working-tree file cannot
// be looked at.
bool contents_key(git_repository* repository, git_diff_delta const& delta, DiffSide side,
                  bool cached_only, PatchTextCache::Key& key)
{
    key.old_id = delta.old_file.id;
    key.new_id = delta.new_file.id;
    key.old_mode = delta.old_file.mode;
    key.new_mode = delta.new_file.mode;
    key.status = delta.status;
    if (!is_workdir_modification(delta, side))
        return true;
    key.new_id = git_oid{};
    if (cached_only)
        return true;
    // The id of a working-tree file is often not known yet: its file-system data stands in
    // for its content.
    char const* root = git_repository_workdir(repository);
    struct stat info {};
    if (!root || ::lstat((std::string(root) + delta.new_file.path).c_str(), &info) != 0)
        return false;
    key.size = info.st_size;
    key.mtime_ns = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
    key.ctime_ns = info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec;
    key.inode = info.st_ino;
    return true;
}

// The patch text of a delta has_contents_patch takes, made from its two contents. Touches
// nothing but `repository`, so it may run on a handle of its own on another thread. Null
// when a content cannot be read: libgit2 prints the delta then.
std::optional<std::string> render_contents_patch(git_repository* repository,
                                                 git_diff_delta const& delta, DiffSide side)
{
    // The patch points into both contents until it is printed.
    auto old_blob = git_out_handle<BlobPtr>(git_blob_lookup, repository, &delta.old_file.id);
    if (old_blob.is_error())
        return std::nullopt;
    BlobPtr new_blob;
    std::string new_bytes;
    char const* new_content = nullptr;
    size_t new_size = 0;
    if (is_workdir_modification(delta, side)) {
        char const* root = git_repository_workdir(repository);
        if (!root)
            return std::nullopt;
        auto read = read_whole_file(std::string(root) + delta.new_file.path, max_contents_bytes);
        if (read.is_error())
            return std::nullopt;
        new_bytes = read.release_value();
        new_content = new_bytes.data();
        new_size = new_bytes.size();
    } else if (delta.status == GIT_DELTA_MODIFIED) {
        auto found = git_out_handle<BlobPtr>(git_blob_lookup, repository, &delta.new_file.id);
        if (found.is_error())
            return std::nullopt;
        new_blob = found.release_value();
        new_content = static_cast<char const*>(git_blob_rawcontent(new_blob.get()));
        new_size = static_cast<size_t>(git_blob_rawsize(new_blob.get()));
    }
    git_blob* old = old_blob.value().get();
    if (static_cast<size_t>(git_blob_rawsize(old)) > max_contents_bytes ||
        new_size > max_contents_bytes)
        return std::nullopt;
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.context_lines = 3;
    git_patch* raw = nullptr;
    // Plain buffers, not the blob itself: a patch from a blob looks up the file's attributes.
    if (git_patch_from_buffers(&raw, git_blob_rawcontent(old),
                               static_cast<size_t>(git_blob_rawsize(old)), delta.old_file.path,
                               new_content, new_size, delta.new_file.path, &options) < 0) {
        git_error_clear();
        return std::nullopt;
    }
    PatchPtr patch(raw);
    std::map<std::string, std::string> own;
    if (!append_patch_text(patch.get(), own))
        return std::nullopt;
    return std::move(own[delta_path(delta)]);
}

// How one delta's text is come by.
struct PlannedText {
    enum class Way : uint8_t { Skip, Stored, Render, Libgit2 } way = Way::Libgit2;
    std::string const* stored = nullptr;
    PatchTextCache::Key key;
    std::optional<std::string> rendered;
};

// Decides, in order, which deltas take a stored text, which are rendered from their contents
// and which libgit2 prints. With `cached_only` sources (no diff), only a stored text will do.
std::vector<PlannedText> plan_texts(git_repository* repository,
                                    std::span<DeltaSource const> sources, DiffSide side,
                                    PatchTextCache* cache)
{
    std::vector<PlannedText> plans(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        git_diff_delta const& delta = *sources[i].delta;
        PlannedText& plan = plans[i];
        // The snapshot's diffs do not ask for untracked contents, so libgit2 prints nothing
        // for an untracked file; with no attributes to look up there is nothing to ask it.
        if (delta.status == GIT_DELTA_UNTRACKED) {
            plan.way = PlannedText::Way::Skip;
            continue;
        }
        bool const cached_only = !sources[i].diff;
        if (!has_contents_patch(delta))
            continue;
        if (!cache) {
            if (!cached_only)
                plan.way = PlannedText::Way::Render;
            continue;
        }
        if (!contents_key(repository, delta, side, cached_only, plan.key))
            continue;
        plan.stored = cached_only ? cache->find_taken_over(side, delta.new_file.path, plan.key)
                                  : cache->find(side, delta.new_file.path, plan.key);
        if (plan.stored)
            plan.way = PlannedText::Way::Stored;
        else if (!cached_only)
            plan.way = PlannedText::Way::Render;
    }
    return plans;
}

// Below this many texts to render, a second repository handle costs more than it saves.
constexpr size_t parallel_render_minimum = 64;

// Renders the planned texts, the second half on a handle of its own on another thread.
void render_planned(git_repository* repository, std::span<DeltaSource const> sources, DiffSide side,
                    std::vector<PlannedText>& plans)
{
    std::vector<size_t> todo;
    for (size_t i = 0; i < plans.size(); ++i) {
        if (plans[i].way == PlannedText::Way::Render)
            todo.push_back(i);
    }
    auto render_range = [&](git_repository* handle, size_t from, size_t to) noexcept {
        for (size_t k = from; k < to; ++k) {
            try {
                plans[todo[k]].rendered =
                    render_contents_patch(handle, *sources[todo[k]].delta, side);
            } catch (...) {
                plans[todo[k]].rendered.reset();
            }
        }
    };
    size_t split = todo.size();
    RepositoryPtr second;
    std::thread helper;
    if (todo.size() >= parallel_render_minimum) {
        second = open_second_handle(repository);
        if (second) {
            split = todo.size() / 2;
            try {
                helper = std::thread(render_range, second.get(), split, todo.size());
            } catch (...) {
                split = todo.size();
            }
        }
    }
    render_range(repository, 0, split);
    if (helper.joinable())
        helper.join();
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
    std::vector<PlannedText> plans = plan_texts(repository, sources, side, cache);
    render_planned(repository, sources, side, plans);
    for (size_t i = 0; i < sources.size(); ++i) {
        DeltaSource const& source = sources[i];
        git_diff_delta const* delta = source.delta;
        PlannedText& plan = plans[i];
        if (plan.way == PlannedText::Way::Skip)
            continue;
        if (plan.way == PlannedText::Way::Stored) {
            texts[delta_path(*delta)] += *plan.stored;
            continue;
        }
        if (plan.way == PlannedText::Way::Render && plan.rendered) {
            // Without a cache, a file whose patch printed no line gets no text, as from
            // libgit2.
            if (cache || !plan.rendered->empty())
                texts[delta_path(*delta)] += *plan.rendered;
            if (cache)
                cache->store(side, delta->new_file.path, plan.key, std::move(*plan.rendered));
            continue;
        }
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
