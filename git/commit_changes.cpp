/*
 * Loads one commit's changes for display. load_commit_changes diffs the commit's tree against
 * base_tree's result with renames detected. For each delta it builds a FilePatch, rewrites the
 * header ids with Abbreviator, parses the patch into a FileDiff and summarises it as a FileEntry.
 * Files, parsed diffs and raw patch texts are pushed in the same order, so index i of each belongs
 * to the same delta. Type changes go through type_change_patch, which joins a deletion and an
 * addition made from bare blobs. The cancel flag is checked before starting and before each file.
 */
#include "git/commit_changes.h"

#include "base/utf8.h"
#include "diff/highlight.h"
#include "git/cancel.h"
#include "git/commit_id.h"
#include "git/shallow_history.h"
#include "git/tree_renames.h"
#include "git2/git2.h"
#include "git2/lookup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <git2.h>

namespace git_client {

namespace {

// The tree the commit's changes are against: its first parent's, or none (the empty tree) for
// a root commit and for a commit at a shallow boundary, whose parents git hides as well.
// `base` is set to the first parent's id when there is one to compare with.
Result<TreePtr> base_tree(git_repository* repository, git_commit const* commit,
                          std::optional<std::string>& base)
{
    // A root commit has no first parent. The empty pointer stands for the empty tree, and `base`
    // stays unset.
    if (git_commit_parentcount(commit) == 0)
        return TreePtr();
    // Checked before the parent lookup, so a shallow commit never reaches the missing-parent
    // error.
    auto const shallow = shallow_commits(repository);
    git_oid const* own = git_commit_id(commit);
    if (std::any_of(shallow.begin(), shallow.end(),
                    [&](git_oid const& id) { return git_oid_equal(&id, own); }))
        return TreePtr();
    git_oid const* parent_id = git_commit_parent_id(commit, 0);
    std::string const parent_hex = hex_of(*parent_id);
    auto parent = lookup_commit(repository, *parent_id);
    if (parent.is_error())
        return Error("the parent " + parent_hex + " of commit " + hex_of(*own) + " is missing",
                     parent.release_error());
    auto tree = commit_tree(parent.value().get());
    if (tree.is_error())
        return Error("the tree of commit " + parent_hex + " is missing", tree.release_error());
    base = parent_hex;
    return tree.release_value();
}

// The length git gives abbreviated ids by default ("auto"): enough hex digits for twice the
// bits of the number of packed objects, at least seven. git counts the objects of the packs
// and of the multi-pack index, not the loose ones.
size_t auto_abbreviation(git_repository* repository)
{
    // The common folder is used so that a linked worktree counts the packs of the repository it
    // shares.
    std::string const objects = std::string(git_repository_commondir(repository)) + "objects/pack/";
    DIR* folder = ::opendir(objects.c_str());
    if (!folder)
        return 7;
    uint64_t count = 0;
    // Reads a 4-byte big-endian count at `offset`; a file that cannot be opened or is too short
    // adds nothing.
    auto read_count = [&](std::string const& path, long offset) {
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file)
            return;
        unsigned char bytes[4] = {};
        if (std::fseek(file, offset, SEEK_SET) == 0 && std::fread(bytes, 1, 4, file) == 4)
            count += (uint64_t(bytes[0]) << 24) | (uint64_t(bytes[1]) << 16) |
                     (uint64_t(bytes[2]) << 8) | uint64_t(bytes[3]);
        std::fclose(file);
    };
    // Only pack-*.idx files are counted. The offset 8 + 255 × 4 = 1028 lands on the last fan-out
    // entry.
    while (dirent* entry = ::readdir(folder)) {
        std::string_view const name = entry->d_name;
        // A version 2 index: magic, version, then 256 fan-out counts, the last the total.
        if (name.starts_with("pack-") && name.ends_with(".idx"))
            read_count(objects + entry->d_name, 8 + 255 * 4);
    }
    ::closedir(folder);
    // bits is the bit length of count. For example, 1,000,000 objects need 20 bits, giving (20 +
    // 1) / 2 = 10 digits. 100 objects give 4, which is raised to 7; no packs at all also give 7.
    unsigned bits = 0;
    while (count >> bits)
        ++bits;
    return std::max<size_t>(7, (bits + 1) / 2);
}

// The length of abbreviated ids in patches: core.abbrev when it is a number, else git's
// automatic length.
size_t abbreviation_length(git_repository* repository)
{
    auto config = repository_config_snapshot(repository);
    if (config.is_ok()) {
        auto entry = config_entry(config.value().get(), "core.abbrev");
        git_error_clear();
        // A missing key, or one without a value, falls through to the automatic length.
        if (entry.is_ok() && entry.value()->value) {
            std::string_view const value = entry.value()->value;
            // These values turn abbreviation off, giving the full 40 digits.
            if (value == "no" || value == "false" || value == "off")
                return GIT_OID_HEXSZ;
            int length = 0;
            // sscanf takes the leading number, and results outside 4..40 are clamped: 2 gives 4
            // and 50 gives 40. Zero, negatives and non-numbers fall back to the automatic length.
            if (std::sscanf(entry.value()->value, "%d", &length) == 1 && length > 0)
                return std::clamp<size_t>(static_cast<size_t>(length), 4, GIT_OID_HEXSZ);
        }
    }
    git_error_clear();
    return auto_abbreviation(repository);
}

// Abbreviates ids as git does in a patch's "index" line: `length` digits, more while another
// object shares them.
class Abbreviator {
  public:
    Abbreviator(git_repository* repository) : m_length(abbreviation_length(repository))
    {
        // Without an object database, ids are cut to the base length with no ambiguity check.
        auto odb = repository_odb(repository);
        if (odb.is_ok())
            m_odb = odb.release_value();
        git_error_clear();
    }

    std::string operator()(git_oid const& id) const
    {
        std::string const hex = hex_of(id);
        size_t length = m_length;
        // The zero id of an added or deleted side names no object, so it keeps the base length.
        if (!git_oid_is_zero(&id) && m_odb) {
            git_oid found{};
            // Each ambiguous prefix adds one more digit, up to the full id.
            while (length < GIT_OID_HEXSZ &&
                   git_odb_exists_prefix(&found, m_odb.get(), &id, length) == GIT_EAMBIGUOUS)
                ++length;
            git_error_clear();
        }
        return hex.substr(0, length);
    }

  private:
    size_t m_length = 7;
    OdbPtr m_odb;
};

// Replaces the "index" line of a patch's header with the ids abbreviated as git abbreviates
// them, and, with `mode` set, the mode of its "new file mode" or "deleted file mode" line:
// a patch made from a lone blob knows no mode.
void fix_header(std::string& text, git_oid const& old_id, git_oid const& new_id,
                Abbreviator const& abbreviate, uint32_t mode = 0)
{
    // Walks the header lines only. A hunk, a file-name line or a binary notice ends the header
    // before any of them is changed.
    size_t position = 0;
    while (position < text.size()) {
        size_t end = text.find('\n', position);
        if (end == std::string::npos)
            end = text.size();
        std::string_view const line(text.data() + position, end - position);
        if (line.starts_with("@@") || line.starts_with("--- ") || line.starts_with("Binary "))
            return;
        if (mode != 0 &&
            (line.starts_with("new file mode ") || line.starts_with("deleted file mode "))) {
            // The mode is the line's last word and is rewritten as six octal digits. The line end
            // is found again because the line's length may have changed.
            size_t const space = line.rfind(' ');
            char digits[16] = {};
            std::snprintf(digits, sizeof digits, "%06o", mode);
            text.replace(position + space + 1, end - position - space - 1, digits);
            end = text.find('\n', position);
            if (end == std::string::npos)
                end = text.size();
        } else if (line.starts_with("index ")) {
            // An index line without ".." is left as it is. Any text after the ids, such as a mode,
            // is kept.
            size_t const dots = line.find("..");
            if (dots == std::string_view::npos)
                return;
            size_t const suffix = line.find(' ', dots);
            std::string fixed = "index " + abbreviate(old_id) + ".." + abbreviate(new_id);
            if (suffix != std::string_view::npos)
                fixed += line.substr(suffix);
            text.replace(position, end - position, fixed);
            // The index line is the last header line rewritten here, so the scan stops.
            return;
        }
        position = end + 1;
    }
}

Result<std::string> patch_text(git_patch* patch)
{
    GitBuf buffer;
    if (int rc = git_patch_to_buf(buffer.get(), patch); rc < 0)
        return git_error_for(rc);
    return std::string(buffer.view());
}

// One file's patch text with its added and removed line counts.
struct FilePatch {
    std::string text;
    size_t additions = 0;
    size_t deletions = 0;
    bool binary = false;
};

// Removes the "---" and "+++" lines of a patch without hunks: git prints them only above a
// hunk, so an empty file added or deleted shows its header alone.
void drop_file_names(std::string& text)
{
    size_t position = 0;
    while (position < text.size()) {
        size_t end = text.find('\n', position);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string_view const line(text.data() + position, end - position);
        if (line.starts_with("--- ") || line.starts_with("+++ ")) {
            text.erase(position, end - position);
            // Erasing moves the next line to `position`, so the position is not advanced.
            continue;
        }
        position = end;
    }
}

Result<void> append_patch(git_patch* patch, FilePatch& out)
{
    std::string text = TRY(patch_text(patch));
    git_diff_delta const* delta = git_patch_get_delta(patch);
    // Binary patches get no line counts; their text is kept and only the binary flag is recorded.
    if (delta && (delta->flags & GIT_DIFF_FLAG_BINARY)) {
        out.text += text;
        out.binary = true;
        return {};
    }
    // An empty file that was added or deleted has no hunks, so its file-name lines are dropped.
    if (git_patch_num_hunks(patch) == 0)
        drop_file_names(text);
    out.text += text;
    size_t additions = 0;
    size_t deletions = 0;
    // Passing null skips counting context lines.
    if (int rc = git_patch_line_stats(nullptr, &additions, &deletions, patch); rc < 0)
        return git_error_for(rc);
    out.additions += additions;
    out.deletions += deletions;
    return {};
}

// A file that became a symbolic link or the other way round: git prints its deletion and its
// creation as two patches, though it counts it as one changed file.
Result<FilePatch> type_change_patch(git_repository* repository, git_diff_delta const& delta,
                                    git_diff_options const& options, Abbreviator const& abbreviate)
{
    FilePatch out;
    auto old_blob = lookup_blob(repository, delta.old_file.id);
    if (old_blob.is_error())
        return old_blob.release_error();
    auto new_blob = lookup_blob(repository, delta.new_file.id);
    if (new_blob.is_error())
        return new_blob.release_error();
    // Each half compares one blob against nothing, and the zero id stands for the missing side.
    git_oid const zero{};
    struct Half {
        git_blob const* old_blob;
        git_blob const* new_blob;
        git_oid const& old_id;
        git_oid const& new_id;
        uint32_t mode;
    };
    // First comes the old object's deletion, then the new object's creation, each with its own
    // side's mode for the header.
    Half const halves[2] = {
        {old_blob.value().get(), nullptr, delta.old_file.id, zero, delta.old_file.mode},
        {nullptr, new_blob.value().get(), zero, delta.new_file.id, delta.new_file.mode},
    };
    for (Half const& half : halves) {
        auto patch =
            git_out_handle<PatchPtr>(git_patch_from_blobs, half.old_blob, delta.old_file.path,
                                     half.new_blob, delta.new_file.path, &options);
        if (patch.is_error())
            return patch.release_error();
        FilePatch part;
        TRY(append_patch(patch.value().get(), part));
        // The mode is passed because a patch made from blobs carries none.
        fix_header(part.text, half.old_id, half.new_id, abbreviate, half.mode);
        out.text += part.text;
        out.additions += part.additions;
        out.deletions += part.deletions;
        // The file counts as binary if either half is.
        out.binary = out.binary || part.binary;
    }
    return out;
}

Result<FilePatch> file_patch(git_repository* repository, git_diff* diff, size_t index,
                             git_diff_options const& options, Abbreviator const& abbreviate)
{
    git_diff_delta const* delta = git_diff_get_delta(diff, index);
    // A type change cannot be shown as one patch, so it is split into two.
    if (delta->status == GIT_DELTA_TYPECHANGE)
        return type_change_patch(repository, *delta, options, abbreviate);
    auto patch = patch_from_diff(diff, index);
    if (patch.is_error())
        return patch.release_error();
    FilePatch out;
    TRY(append_patch(patch.value().get(), out));
    // No mode is passed, because a patch taken from the diff already has its modes.
    fix_header(out.text, delta->old_file.id, delta->new_file.id, abbreviate);
    return out;
}

ChangeKind change_kind(git_delta_t status)
{
    switch (status) {
    case GIT_DELTA_ADDED:
        return ChangeKind::Added;
    case GIT_DELTA_DELETED:
        return ChangeKind::Deleted;
    case GIT_DELTA_RENAMED:
        return ChangeKind::Renamed;
    case GIT_DELTA_TYPECHANGE:
        return ChangeKind::TypeChanged;
    // Every other status is shown as a modification.
    default:
        return ChangeKind::Modified;
    }
}

// The parser keeps only the header lines the Changes screen shows; a commit's file shows its
// mode change too, right below its "diff --git" line.
void add_mode_lines(FileDiff& file_diff, std::string_view text)
{
    std::vector<DiffLine> mode_lines;
    size_t position = 0;
    while (position < text.size()) {
        size_t end = text.find('\n', position);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view const line = text.substr(position, end - position);
        if (line.starts_with("@@"))
            break;
        if (line.starts_with("old mode ") || line.starts_with("new mode "))
            mode_lines.push_back(DiffLine{std::string(line), std::nullopt, std::nullopt, 0,
                                          DiffLineKind::FileHeader});
        position = end + 1;
    }
    if (mode_lines.empty())
        return;
    size_t const at =
        !file_diff.lines.empty() && file_diff.lines.front().text.starts_with("diff ") ? 1 : 0;
    file_diff.lines.insert(file_diff.lines.begin() + static_cast<std::ptrdiff_t>(at),
                           mode_lines.begin(), mode_lines.end());
    for (DiffHunk& hunk : file_diff.hunks) {
        hunk.first_line += mode_lines.size();
        hunk.end_line += mode_lines.size();
    }
}

FileDiff parsed_diff(git_diff_delta const& delta, FileEntry const& entry, FilePatch const& patch)
{
    // Invalid UTF-8 is replaced lossily before parsing, while CommitChanges::patches keeps the raw
    // text.
    std::string const text = is_valid_utf8(patch.text) ? patch.text : to_utf8_lossy(patch.text);
    FileDiff file_diff = parse_file_diff(entry.path, language_for_path(entry.path), text);
    add_mode_lines(file_diff, text);
    file_diff.raw_path = entry.raw_path;
    file_diff.old_path = entry.old_path;
    file_diff.is_new = delta.status == GIT_DELTA_ADDED;
    file_diff.is_deleted = delta.status == GIT_DELTA_DELETED;
    // The file is binary if either the parser's own check or the patch's flag says so.
    file_diff.is_binary = file_diff.is_binary || patch.binary;
    return file_diff;
}

FileEntry file_entry(git_diff_delta const& delta, FilePatch const& patch)
{
    FileEntry entry;
    entry.kind = change_kind(delta.status);
    entry.area = ChangeArea::Staged;
    // A deleted file is listed under its old path; every other kind uses its new path.
    char const* raw = delta.status == GIT_DELTA_DELETED ? delta.old_file.path : delta.new_file.path;
    entry.raw_path = raw ? raw : "";
    entry.path = to_utf8_lossy(entry.raw_path);
    if (delta.status == GIT_DELTA_RENAMED && delta.old_file.path)
        entry.old_path = to_utf8_lossy(delta.old_file.path);
    // Binary files keep zero counts.
    if (!patch.binary) {
        entry.additions = static_cast<uint32_t>(patch.additions);
        entry.deletions = static_cast<uint32_t>(patch.deletions);
    }
    return entry;
}

} // namespace

Result<CommitChanges> load_commit_changes(git_repository* repository, std::string_view commit_id,
                                          std::atomic<bool> const* cancel)
{
    if (is_cancelled(cancel))
        return cancelled_error();
    CommitPtr commit = TRY(find_commit(repository, commit_id));
    CommitChanges changes;
    changes.commit = hex_of(*git_commit_id(commit.get()));
    changes.is_merge = git_commit_parentcount(commit.get()) > 1;
    auto tree = commit_tree(commit.get());
    if (tree.is_error())
        return Error("the tree of commit " + changes.commit + " is missing", tree.release_error());
    TreePtr base = TRY(base_tree(repository, commit.get(), changes.base));

    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    // Type changes are reported as such rather than as a deletion plus an addition. Submodules are
    // never ignored, and three lines of context are shown.
    options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
    options.context_lines = 3;
    options.ignore_submodules = GIT_SUBMODULE_IGNORE_NONE;
    DiffPtr diff =
        TRY(diff_trees_with_renames(repository, base.get(), tree.value().get(), options, cancel));

    Abbreviator const abbreviate(repository);
    // A null diff is treated as no changed files.
    size_t const count = diff ? git_diff_num_deltas(diff.get()) : 0;
    changes.files.reserve(count);
    changes.diffs.reserve(count);
    changes.patches.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (is_cancelled(cancel))
            return cancelled_error();
        git_diff_delta const* delta = git_diff_get_delta(diff.get(), i);
        auto patch = file_patch(repository, diff.get(), i, options, abbreviate);
        if (patch.is_error()) {
            // The error names the new path, or the old one when there is no new path.
            char const* raw = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
            std::string const path = to_utf8_lossy(raw ? raw : "");
            return Error("cannot read the changes of " + path + " in commit " + changes.commit,
                         patch.release_error());
        }
        FileEntry entry = file_entry(*delta, patch.value());
        // The entry is used for parsing before it is moved into `files`.
        changes.diffs.push_back(parsed_diff(*delta, entry, patch.value()));
        changes.files.push_back(std::move(entry));
        changes.patches.push_back(std::move(patch.value().text));
    }
    return changes;
}

} // namespace git_client
