#include "git/line_ops.h"

#include "base/file_io.h"
#include "diff/shown_change.h"
#include "git/discard_store.h"
#include "git/index_lock.h"
#include "git/index_writer.h"
#include "git/repository.h"
#include "git/work_tree_file.h"
#include "git2/lookup.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace git_client {

namespace {

// Which way the selected changes go: into the new content (staging) or back out of it
// (unstaging, discarding).
enum class Direction : uint8_t {
    Apply = 0,
    Revert = 1,
};

// One file's diff on one side, with its patch (the hunks and their lines).
struct FileChange {
    DiffPtr diff;
    PatchPtr patch;
    git_diff_delta const* delta = nullptr; // owned by `patch`
};

git_diff_options line_diff_options(char*& path)
{
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.pathspec = git_strarray{&path, 1};
    // The same hunks as the diff the user saw; the line numbers do not depend on it.
    options.context_lines = 3;
    // A file that became a symbolic link is one type-changed delta, not a deletion and an
    // addition, so it is refused as a whole.
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH | GIT_DIFF_INCLUDE_TYPECHANGE;
    return options;
}

// The patch of `file` in `diff`, or a stale-selection error when the file has no change there.
Result<FileChange> file_change(DiffPtr diff, std::string const& file, std::string_view side,
                               std::string const& context)
{
    for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        git_diff_delta const* delta = git_diff_get_delta(diff.get(), i);
        char const* path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
        if (!path || file != path)
            continue;
        auto patch = TRY(with_context(context, patch_from_diff(diff.get(), i)));
        if (!patch)
            break;
        git_diff_delta const* patch_delta = git_patch_get_delta(patch.get());
        return FileChange{std::move(diff), std::move(patch), patch_delta};
    }
    return Error::own(display_path(file) + " has no " + std::string(side) + " changes",
                      LineOpsError::StaleSelection);
}

Result<FileChange> index_to_workdir_change(git_repository* repo, std::string const& file,
                                           std::string const& context)
{
    std::string pathspec = file;
    char* raw = pathspec.data();
    git_diff_options options = line_diff_options(raw);
    // An untracked file's lines are all added lines.
    options.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                     GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    auto diff = TRY(with_context(context, diff_index_to_workdir(repo, nullptr, &options)));
    return file_change(std::move(diff), file, "unstaged", context);
}

Result<FileChange> head_to_index_change(git_repository* repo, std::string const& file,
                                        std::string const& context)
{
    TreePtr tree;
    // No commits yet: everything in the index is added.
    if (auto head = revparse_single(repo, "HEAD^{tree}"); head.is_ok())
        tree.reset(reinterpret_cast<git_tree*>(head.release_value().release()));
    std::string pathspec = file;
    char* raw = pathspec.data();
    git_diff_options options = line_diff_options(raw);
    auto diff = TRY(with_context(context, diff_tree_to_index(repo, tree.get(), nullptr, &options)));
    return file_change(std::move(diff), file, "staged", context);
}

bool is_link(git_diff_file const& side)
{
    return side.mode == GIT_FILEMODE_LINK;
}

// Lines make sense only in a text file on both sides.
Result<void> ensure_text(git_diff_delta const& delta, std::string const& file)
{
    std::string const name = display_path(file);
    if (delta.status == GIT_DELTA_CONFLICTED)
        return Error::own(name + " is in conflict; resolve it first", LineOpsError::NotText);
    if (delta.flags & GIT_DIFF_FLAG_BINARY)
        return Error::own(name + " is a binary file and has no lines", LineOpsError::NotText);
    if (is_link(delta.old_file) || is_link(delta.new_file))
        return Error::own(name + " is a symbolic link and has no lines", LineOpsError::NotText);
    if (delta.old_file.mode == GIT_FILEMODE_COMMIT || delta.new_file.mode == GIT_FILEMODE_COMMIT)
        return Error::own(name + " is a submodule and has no lines", LineOpsError::NotText);
    return {};
}

// The bytes of the blob `id`; empty for the zero id (a side where the file does not exist).
Result<std::string> blob_content(git_repository* repo, git_oid const& id,
                                 std::string const& context)
{
    if (git_oid_is_zero(&id))
        return std::string();
    auto blob = TRY(with_context(context, lookup_blob(repo, id)));
    auto const* bytes = static_cast<char const*>(git_blob_rawcontent(blob.get()));
    return std::string(bytes, size_t(git_blob_rawsize(blob.get())));
}

// Builds a file's new content line by line from its old content (`base`, the diff's old
// side) and the lines of its hunks. Base lines are copied byte for byte, so line ends and a
// missing final newline stay as they were.
class ContentBuilder {
  public:
    explicit ContentBuilder(std::string_view base) : m_base(base)
    {
        m_out.reserve(base.size() + base.size() / 8);
    }

    // Copies the base lines before old line `number` that no hunk touches.
    void copy_base_before(int number)
    {
        while (m_next_line < number && m_position < m_base.size())
            emit(next_base_line());
    }
    void take_base_line() { emit(next_base_line()); }
    void copy_rest()
    {
        while (m_position < m_base.size())
            emit(next_base_line());
    }

    // Appends one line as the patch gives it (with its line end, if it has one).
    void emit(std::string_view line)
    {
        if (line.empty())
            return;
        // A kept line that had no newline because it ended the file is followed by another
        // line now: it needs one, or the two lines would run together.
        if (!m_out.empty() && m_out.back() != '\n')
            m_out += line_end();
        m_out += line;
    }

    std::string release() { return std::move(m_out); }

    // The next base line, consumed without being copied.
    std::string_view next_base_line()
    {
        size_t end = m_base.find('\n', m_position);
        end = end == std::string_view::npos ? m_base.size() : end + 1;
        std::string_view line = m_base.substr(m_position, end - m_position);
        m_position = end;
        ++m_next_line;
        return line;
    }

  private:
    // The file's own line end, judged by its first line.
    std::string_view line_end() const
    {
        for (std::string_view text : {m_base, std::string_view(m_out)}) {
            size_t newline = text.find('\n');
            if (newline != std::string_view::npos)
                return newline > 0 && text[newline - 1] == '\r' ? "\r\n" : "\n";
        }
        return "\n";
    }

    std::string_view m_base;
    size_t m_position = 0;
    int m_next_line = 1;
    std::string m_out;
};

struct PatchedContent {
    std::string content;
    // Every changed line of the file was selected.
    bool whole_change = false;
};

std::string line_name(SelectedLine line)
{
    return format_line_selection(std::span<SelectedLine const>(&line, 1));
}

// The new content of the file after applying (or reverting) only the selected lines of
// `patch` to `base`. Refuses, before anything is written, a selection naming a line that
// is not a changed line of the patch.
Result<PatchedContent> patched_content(std::string_view base, git_patch* patch,
                                       ShownLines const& selection, Direction direction,
                                       std::string const& file)
{
    std::vector<bool> found(selection.lines.size(), false);
    std::vector<std::string_view> texts(selection.lines.size());
    auto is_selected = [&](LineSide side, git_diff_line const& line) {
        int const number = side == LineSide::Removed ? line.old_lineno : line.new_lineno;
        SelectedLine key{side, uint32_t(number)};
        auto it = std::lower_bound(selection.lines.begin(), selection.lines.end(), key);
        if (it == selection.lines.end() || *it != key)
            return false;
        size_t const at = size_t(it - selection.lines.begin());
        found[at] = true;
        texts[at] = {line.content, line.content_len};
        return true;
    };

    ContentBuilder builder(base);
    size_t changed = 0;
    size_t selected = 0;
    // The kept lines of the current run of changes. libgit2 writes a run as its removals,
    // then its additions. Staging keeps that order; reverting goes by the reversed diff,
    // as "git reset -p" and "git checkout -p" do, where the run's additions come first.
    std::vector<std::string_view> kept_removed;
    std::vector<std::string_view> kept_added;
    auto end_run = [&] {
        auto& first = direction == Direction::Apply ? kept_removed : kept_added;
        auto& second = direction == Direction::Apply ? kept_added : kept_removed;
        for (std::string_view line : first)
            builder.emit(line);
        for (std::string_view line : second)
            builder.emit(line);
        kept_removed.clear();
        kept_added.clear();
    };
    for (size_t h = 0; h < git_patch_num_hunks(patch); ++h) {
        int line_count = git_patch_num_lines_in_hunk(patch, h);
        for (int l = 0; l < line_count; ++l) {
            git_diff_line const* line = nullptr;
            if (int rc = git_patch_get_line_in_hunk(&line, patch, h, size_t(l)); rc < 0)
                return git_error_for(rc);
            switch (line->origin) {
            case GIT_DIFF_LINE_CONTEXT:
                end_run();
                builder.copy_base_before(line->old_lineno);
                builder.take_base_line();
                break;
            case GIT_DIFF_LINE_DELETION: {
                ++changed;
                bool chosen = is_selected(LineSide::Removed, *line);
                selected += chosen;
                builder.copy_base_before(line->old_lineno);
                std::string_view old_line = builder.next_base_line();
                // Staging drops a selected removal; reverting keeps only the selected ones.
                if (chosen == (direction == Direction::Revert))
                    kept_removed.push_back(old_line);
                break;
            }
            case GIT_DIFF_LINE_ADDITION: {
                ++changed;
                bool chosen = is_selected(LineSide::Added, *line);
                selected += chosen;
                if (chosen == (direction == Direction::Apply))
                    kept_added.push_back({line->content, line->content_len});
                break;
            }
            default:
                // The end-of-file newline markers carry no content of their own.
                break;
            }
        }
        end_run();
    }
    ShownLinesDigest digest;
    for (size_t i = 0; i < selection.lines.size(); ++i) {
        if (!found[i])
            return Error::own("line " + line_name(selection.lines[i]) +
                                  " is not a changed line of " + display_path(file),
                              LineOpsError::StaleSelection);
        digest.add_line(selection.lines[i], texts[i]);
    }
    if (selection.digest && *selection.digest != digest.value())
        return Error::own("the selected lines of " + display_path(file) +
                              " are not the lines that were shown",
                          LineOpsError::StaleSelection);
    builder.copy_rest();
    return PatchedContent{builder.release(), selected == changed};
}

// Replaces the index entry of `file` with `content`, keeping its mode; a file new to the
// index gets `mode`. The stat data and size are left empty, as "git apply --cached" leaves
// them: an empty size makes Git compare the working tree by content, where a size from the
// index's (filtered) content could differ from the file's and pass for a change.
Result<void> write_index_entry(git_repository* repo, git_index* index, std::string const& file,
                               std::string const& content, uint32_t mode,
                               std::string const& context)
{
    git_index_entry entry{};
    git_index_entry const* existing = git_index_get_bypath(index, file.c_str(), 0);
    entry.mode = existing ? existing->mode : mode;
    entry.path = file.c_str();
    if (int rc = git_blob_create_from_buffer(&entry.id, repo, content.data(), content.size());
        rc < 0)
        return git_context_error(context, rc);
    if (int rc = git_index_add(index, &entry); rc < 0)
        return git_context_error(context, rc);
    return {};
}

Result<void> remove_index_entry(git_index* index, std::string const& file,
                                std::string const& context)
{
    if (int rc = git_index_remove_bypath(index, file.c_str()); rc < 0)
        return git_context_error(context, rc);
    return {};
}

Result<void> write_index(git_repository* repo, git_index* index, std::string const& context)
{
    // libgit2 takes the index lock here and fails with GIT_ELOCKED, before writing anything,
    // while another process holds it.
    return with_context(context, git_client::write_index(repo, index));
}

// `content` as the working tree holds it: the file's checkout filters (line ends, ident)
// applied.
Result<std::string> worktree_form(git_repository* repo, std::string const& file,
                                  std::string content, std::string const& context)
{
    auto filters = TRY(with_context(
        context, load_filter_list(repo, file, GIT_FILTER_TO_WORKTREE, GIT_FILTER_DEFAULT)));
    if (!filters)
        return content;
    GitBuf out;
    if (int rc = git_filter_list_apply_to_buffer(out.get(), filters.get(), content.data(),
                                                 content.size());
        rc < 0)
        return git_context_error(context, rc);
    return std::string(out.view());
}

Result<ShownLines> checked_selection(std::span<SelectedLine const> lines,
                                     std::optional<uint64_t> digest)
{
    if (lines.empty())
        return Error::own("no lines selected", LineOpsError::NothingSelected);
    return ShownLines{normalized_selection(lines), digest};
}

// A selection that no longer matches the file's diff, refused in the words of the operation;
// `nothing_done` ends the text ("staged", "discarded"). Other results pass unchanged.
template<typename T>
Result<T> refuse_if_changed(Result<T> result, std::string const& file, char const* nothing_done)
{
    if (result.is_ok() || !result.error().has_own(LineOpsError::StaleSelection))
        return result;
    return Error(display_path(file) + " changed since it was shown; nothing was " + nothing_done,
                 result.release_error())
        .with_code(ErrorCode::own(LineOpsError::StaleSelection));
}

} // namespace

Result<void> stage_lines(RepositoryRef repo_path, std::string_view file,
                         std::span<SelectedLine const> lines, std::optional<uint64_t> shown_digest)
{
    auto selection = TRY(checked_selection(lines, shown_digest));
    auto repo = TRY(repo_path.open());
    std::string const path(file);
    std::string const context = "stage lines of " + display_path(path);
    TRY(ensure_plain_work_tree_file(repo.get(), path));

    auto change = TRY(refuse_if_changed(
        index_to_workdir_change(repo.get(), path, "diff index..workdir for stage"), path,
        "staged"));
    TRY(ensure_text(*change.delta, path));
    auto base = TRY(blob_content(repo.get(), change.delta->old_file.id, context));
    auto patched = TRY(refuse_if_changed(
        patched_content(base, change.patch.get(), selection, Direction::Apply, path), path,
        "staged"));

    auto index = TRY(repository_index(repo.get()));
    // Staging every line of a deleted file stages the deletion, as "git add -p" does.
    if (change.delta->status == GIT_DELTA_DELETED && patched.whole_change)
        TRY(remove_index_entry(index.get(), path, context));
    else
        TRY(write_index_entry(repo.get(), index.get(), path, patched.content,
                              change.delta->new_file.mode, context));
    return write_index(repo.get(), index.get(), context);
}

Result<void> unstage_lines(RepositoryRef repo_path, std::string_view file,
                           std::span<SelectedLine const> lines,
                           std::optional<uint64_t> shown_digest)
{
    auto selection = TRY(checked_selection(lines, shown_digest));
    auto repo = TRY(repo_path.open());
    std::string const path(file);
    std::string const context = "unstage lines of " + display_path(path);

    auto change = TRY(refuse_if_changed(
        head_to_index_change(repo.get(), path, "diff HEAD..index for unstage"), path, "unstaged"));
    TRY(ensure_text(*change.delta, path));
    auto base = TRY(blob_content(repo.get(), change.delta->old_file.id, context));
    auto patched = TRY(refuse_if_changed(
        patched_content(base, change.patch.get(), selection, Direction::Revert, path), path,
        "unstaged"));

    auto index = TRY(repository_index(repo.get()));
    // Unstaging every line of an added file takes it out of the index; the file stays.
    if (change.delta->status == GIT_DELTA_ADDED && patched.whole_change)
        TRY(remove_index_entry(index.get(), path, context));
    else
        TRY(write_index_entry(repo.get(), index.get(), path, patched.content,
                              change.delta->old_file.mode, context));
    return write_index(repo.get(), index.get(), context);
}

Result<void> discard_lines(RepositoryRef repo_path, std::string_view file,
                           std::span<SelectedLine const> lines,
                           std::optional<uint64_t> shown_digest)
{
    auto selection = TRY(checked_selection(lines, shown_digest));
    namespace fs = std::filesystem;
    auto repo = TRY(repo_path.open());
    std::string const path(file);
    std::string const context = "discard lines of " + display_path(path);
    TRY(ensure_plain_work_tree_file(repo.get(), path));
    char const* workdir = git_repository_workdir(repo.get());
    if (!workdir)
        return Error(context, Error("the repository has no working tree"));

    auto change = TRY(refuse_if_changed(
        index_to_workdir_change(repo.get(), path, "diff index..workdir for discard"), path,
        "discarded"));
    TRY(ensure_text(*change.delta, path));
    auto base = TRY(blob_content(repo.get(), change.delta->old_file.id, context));
    auto patched = TRY(refuse_if_changed(
        patched_content(base, change.patch.get(), selection, Direction::Revert, path), path,
        "discarded"));
    auto content = TRY(worktree_form(repo.get(), path, std::move(patched.content), context));

    // The path came back from libgit2's diff of the working tree, so it names a file inside it.
    fs::path const disk_path = fs::path(workdir) / path;
    unsigned mode = change.delta->old_file.mode == GIT_FILEMODE_BLOB_EXECUTABLE ? 0755 : 0644;
    struct stat st;
    if (::lstat(disk_path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return Error::own(display_path(path) + " is not a regular file", LineOpsError::NotText);
        mode = st.st_mode & 07777;
    }

    auto index = TRY(repository_index(repo.get()));
    // A held lock refuses before anything is stored; the lock itself is taken only around the
    // write, after the (possibly long) copy into the store.
    TRY(with_context(context, check_index_unlocked(repo.get())));
    auto record =
        TRY(DiscardRecord::begin(repo.get(), std::span(&path, 1), "lines of " + display_path(path),
                                 LeftContent{content, (mode & 0111) != 0}));
    auto lock = IndexLock::acquire(index.get());
    if (lock.is_error())
        return record.finish(Error(context, lock.release_error()));
    std::error_code ignored;
    fs::create_directories(disk_path.parent_path(), ignored);
    if (auto written = write_file_atomically(disk_path, content, mode); written.is_error())
        return record.finish(Error(context, written.release_error()));
    // The new file was created under the umask; give it the old file's exact mode.
    if (::chmod(disk_path.c_str(), mode) != 0)
        return record.finish(Error::from_errno(context, errno));
    return record.finish({});
}

} // namespace git_client
