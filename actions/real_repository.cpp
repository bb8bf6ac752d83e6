/*
 * Runs checked repository operations against the repository on disk and reloads it afterwards. run
 * hands the operation to Runner through std::visit. Each Runner overload calls one git/ function
 * and returns an OperationOutcome that says what to reload, plus a notice for discards and undo.
 * Runner reads the change the checks located in the snapshot, so file operations depend on the
 * checks having set it. RealRepository keeps a SnapshotSource, opened lazily when it is missing,
 * and runs operations on that loader's repository handle so reload() sees what the operation
 * wrote; with no source it falls back to the path.
 */
#include "actions/real_repository.h"

#include "base/text.h"
#include "diff/shown_change.h"
#include "git/branch_ops.h"
#include "git/commit_ops.h"
#include "git/discard_ops.h"
#include "git/discard_store.h"
#include "git/line_ops.h"
#include "git/snapshot_source.h"
#include "git/staging_ops.h"
#include "git/stash_ops.h"

namespace git_client {

namespace {

// Appended to every notice that discarded() builds.
constexpr char const* undo_hint = " \xe2\x80\x94 Ctrl+Z or \"Undo last discard\" brings it back";

// Reload keeps its default, Paths, so only this path and what the loader notices in the git
// directory are re-checked.
OperationOutcome touched(std::string_view path)
{
    OperationOutcome outcome;
    outcome.paths.emplace_back(path);
    return outcome;
}

// Lists no paths, because the whole working tree is re-checked.
OperationOutcome touched_everything()
{
    OperationOutcome outcome;
    outcome.reload = OperationOutcome::Reload::Everything;
    return outcome;
}

// The paths a file operation may write: the file's own and, for a rename, the one it had.
OperationOutcome touched_file(FileEntry const& entry)
{
    // A rename from old.txt to new.txt reloads both new.txt and old.txt.
    OperationOutcome outcome = touched(entry_path(entry));
    if (entry.old_path)
        outcome.paths.push_back(*entry.old_path);
    return outcome;
}

// Runs one checked repository operation in the repository at `repo`. One overload per
// repository operation: an operation without one does not compile.
class Runner {
  public:
    // Holds only references. It lives as a temporary inside run's std::visit call, which is within
    // the lifetime of its arguments.
    Runner(RepositoryRef repo, CheckedOperation const& checked, RepositorySnapshot const& snapshot,
           FileDiffTable const& diffs)
        : m_repo(repo), m_checked(checked), m_snapshot(snapshot), m_diffs(diffs)
    {
    }

    // Navigation happens in the window, remote work on the worker: neither comes here.
    template<typename T>
    requires(T::traits.type == OperationType::Navigation ||
             T::traits.remote) Result<OperationOutcome>
    operator()(T const&) const { return Error("not an operation of the repository back end"); }

    Result<OperationOutcome> operator()(StageAll const&) const
    {
        // TRY returns git's error before any outcome is built, so a failed operation asks for no
        // reload.
        TRY(stage_all(m_repo));
        return touched_everything();
    }

    Result<OperationOutcome> operator()(UnstageAll const&) const
    {
        TRY(unstage_all(m_repo));
        return touched_everything();
    }

    Result<OperationOutcome> operator()(StageFile const& operation) const
    {
        TRY(stage_file(m_repo, operation.path));
        return touched_file(entry());
    }

    Result<OperationOutcome> operator()(UnstageFile const& operation) const
    {
        TRY(unstage_file(m_repo, operation.path));
        return touched_file(entry());
    }

    Result<OperationOutcome> operator()(DiscardFile const& operation) const
    {
        TRY(discard_file(m_repo, operation.path));
        // The wording depends on the list the checks found the file in: "the untracked file a.txt"
        // or "the changes to a.txt".
        bool const untracked = m_checked.change->list == ChangeArea::Untracked;
        return discarded((untracked ? "the untracked file " : "the changes to ") + entry().path);
    }

    Result<OperationOutcome> operator()(Commit const& operation) const
    {
        // The default outcome is Paths with none listed, so only what the loader notices in the
        // git directory is re-read.
        TRY(commit(m_repo, operation.message));
        return OperationOutcome{};
    }

    Result<OperationOutcome> operator()(CreateBranch const& operation) const
    {
        // Surrounding ASCII spaces are trimmed, so " topic " creates "topic", and the new branch
        // is checked out.
        std::string const name(trim_ascii_space(operation.name));
        TRY(create_branch(m_repo, name, std::nullopt, CheckOut::Yes));
        return OperationOutcome{};
    }

    Result<OperationOutcome> operator()(CheckoutBranch const& operation) const
    {
        TRY(checkout_branch(m_repo, operation.name));
        return touched_everything();
    }

    Result<OperationOutcome> operator()(DeleteBranch const& operation) const
    {
        TRY(delete_branch(m_repo, operation.name));
        return OperationOutcome{};
    }

    Result<OperationOutcome> operator()(SaveStash const& operation) const
    {
        TRY(stash_save(m_repo, operation.message));
        return touched_everything();
    }

    Result<OperationOutcome> operator()(ApplyStash const& operation) const
    {
        TRY(stash_apply(m_repo, operation.index));
        return touched_everything();
    }

    Result<OperationOutcome> operator()(UndoDiscard const&) const
    {
        // TRY passes a failed undo straight back. Everything reloads, because the restored text
        // may belong to any file.
        auto restored = TRY(undo_last_discard(m_repo));
        OperationOutcome outcome = touched_everything();
        outcome.notice = "Restored " + restored;
        return outcome;
    }

    Result<OperationOutcome> operator()(StageLines const& operation) const
    {
        // Gives the parsed lines together with a digest, so stage_lines acts only on lines that
        // still match it.
        auto shown = lines(operation.lines);
        TRY(stage_lines(m_repo, operation.path, shown.lines, shown.digest));
        return touched_file(entry());
    }

    Result<OperationOutcome> operator()(UnstageLines const& operation) const
    {
        auto shown = lines(operation.lines);
        TRY(unstage_lines(m_repo, operation.path, shown.lines, shown.digest));
        return touched_file(entry());
    }

    Result<OperationOutcome> operator()(DiscardLines const& operation) const
    {
        auto shown = lines(operation.lines);
        TRY(discard_lines(m_repo, operation.path, shown.lines, shown.digest));
        // Counts the parsed entries: a count of 1 gives "1 line of a.txt", any other count gives
        // "lines of".
        size_t const count = shown.lines.size();
        return discarded(std::to_string(count) + (count == 1 ? " line of " : " lines of ") +
                         entry().path);
    }

    Result<OperationOutcome> operator()(StageHunk const& operation) const
    {
        // Staging and unstaging share stage_hunk and differ only in HunkTarget.
        TRY(stage_hunk(m_repo, operation.path, hunk(operation.hunk), HunkTarget::Stage));
        return touched_file(entry());
    }

    Result<OperationOutcome> operator()(UnstageHunk const& operation) const
    {
        TRY(stage_hunk(m_repo, operation.path, hunk(operation.hunk), HunkTarget::Unstage));
        return touched_file(entry());
    }

    Result<OperationOutcome> operator()(DiscardHunk const& operation) const
    {
        ShownHunk const shown = hunk(operation.hunk);
        TRY(discard_hunk(m_repo, operation.path, shown));
        // Yields, for example, "Discarded hunk 2 of a.txt" followed by undo_hint.
        return discarded("hunk " + hunk_number(shown) + " of " + entry().path);
    }

  private:
    // The file the checks found; every file operation has one.
    FileEntry const& entry() const
    {
        // Uses the list and index the checks recorded, so `m_snapshot` must be the snapshot the
        // checks ran on.
        return change_list(m_snapshot, m_checked.change->list)[m_checked.change->index];
    }

    FileDiff const* shown_diff() const
    {
        // Null when `m_diffs` holds no diff for this change.
        return find_change_diff(m_snapshot, m_diffs, *m_checked.change);
    }

    // The lines as the checks read them; without a digest of what the user saw, the digest
    // of what the window shows of them, so that they act only on what is on screen.
    ShownLines lines(std::string const& text) const
    {
        // A text that fails to parse gives an empty ShownLines.
        auto parsed = parse_shown_lines(text);
        ShownLines shown = parsed.is_error() ? ShownLines{} : parsed.release_value();
        // Text without a " #digest" takes the digest of those lines as they stand in the window's
        // diff, so the operation acts only if the file still matches the screen.
        if (!shown.digest) {
            if (FileDiff const* diff = shown_diff())
                shown.digest = shown_lines_digest(*diff, shown.lines);
        }
        return shown;
    }

    // Calls release_value unchecked, which relies on the checks having parsed this same text
    // successfully.
    static ShownHunk hunk(std::string const& text)
    {
        // The checks have read it already.
        return parse_shown_hunk(text).release_value();
    }

    // The hunk as the window numbers it, when the window shows it; else its ranges.
    std::string hunk_number(ShownHunk const& shown) const
    {
        // Window numbering starts at 1, so the third hunk of the diff is named "3".
        if (FileDiff const* diff = shown_diff()) {
            for (size_t i = 0; i < diff->hunks.size(); ++i) {
                if (shown_hunk(*diff, i) == shown)
                    return std::to_string(i + 1);
            }
        }
        // Falls back to the ranges with the digest cut off: "-12,7 +12,8 #0123456789abcdef"
        // becomes "-12,7 +12,8".
        std::string ranges = format_shown_hunk(shown);
        ranges.resize(ranges.find(" #"));
        return ranges;
    }

    OperationOutcome discarded(std::string const& what) const
    {
        // Like the other file operations, a discard reloads the file's paths, and it also carries
        // the notice.
        OperationOutcome outcome = touched_file(entry());
        outcome.notice = "Discarded " + what + undo_hint;
        return outcome;
    }

    RepositoryRef m_repo;
    CheckedOperation const& m_checked;
    RepositorySnapshot const& m_snapshot;
    FileDiffTable const& m_diffs;
};

} // namespace

RealRepository::RealRepository(std::string path, std::shared_ptr<SnapshotSource> source)
    : m_path(std::move(path)), m_source(std::move(source))
{
}

Result<RealRepository::Opened> RealRepository::open(std::string const& path,
                                                    std::string const& shown_path)
{
    // Both steps pass errors back through TRY; the first load covers everything, since nothing has
    // been loaded before.
    auto source = TRY(SnapshotSource::open(path));
    auto loaded = TRY(source->load({}, SnapshotLoader::Scope::Everything));
    std::string root = loaded.snapshot.workdir;
    // Strips trailing slashes but keeps a lone "/": "/work/repo/" becomes "/work/repo".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    // A bare repository has an empty workdir, so the caller's shown_path is used.
    if (root.empty())
        root = shown_path;
    auto repository = std::make_unique<RealRepository>(std::move(root), std::move(source));
    return Opened{std::move(loaded), std::move(repository)};
}

std::shared_ptr<SnapshotSource> RealRepository::snapshot_source()
{
    // Opening is tried again on each call while it keeps failing; until it succeeds the result is
    // null.
    if (!m_source) {
        if (auto opened = SnapshotSource::open(m_path); opened.is_ok())
            m_source = opened.release_value();
    }
    return m_source;
}

Result<OperationOutcome> RealRepository::run(CheckedOperation const& checked,
                                             RepositorySnapshot& snapshot,
                                             FileDiffTable const& diffs)
{
    // On the handle the reloads read, so that the reload finds the index this operation wrote
    // in memory instead of reading it again.
    if (auto source = snapshot_source()) {
        // with_repository lends the loader's own git_repository handle for the length of the call.
        return source->with_repository([&](git_repository* repository) {
            return std::visit(Runner{RepositoryRef(repository), checked, snapshot, diffs},
                              checked.operation);
        });
    }
    // With no loader, the operation opens the repository by its path.
    return std::visit(Runner{RepositoryRef(m_path), checked, snapshot, diffs}, checked.operation);
}

Result<LoadedSnapshot> RealRepository::reload(OperationOutcome const& outcome)
{
    auto source = snapshot_source();
    // With no loader there is nothing to re-check by path, so the whole repository is loaded.
    if (!source)
        return load_snapshot(m_path);
    return source->load(outcome.paths, outcome.scope());
}

} // namespace git_client
