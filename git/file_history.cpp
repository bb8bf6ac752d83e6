#include "git/file_history.h"

#include "git/cancel.h"
#include "git/commit_id.h"
#include "git/repository.h"
#include "git/tree_path_lookup.h"
#include "git/tree_renames.h"
#include "git2/git2.h"
#include "git2/lookup.h"

#include <chrono>
#include <memory>
#include <queue>
#include <unordered_set>

#include <git2.h>

namespace git_client {

namespace {

// The commit the walk starts from: a full or abbreviated hex id, or HEAD.
Result<git_oid> start_commit(git_repository* repository, std::optional<std::string> const& start)
{
    if (!start) {
        git_oid head{};
        if (int rc = git_reference_name_to_id(&head, repository, "HEAD"); rc < 0)
            return git_context_error("the repository has no commits yet", rc);
        return head;
    }
    CommitPtr const commit = TRY(find_commit(repository, *start));
    return *git_commit_id(commit.get());
}

// Whether a tree entry holds a file's content (a file or a symbolic link), which is what a
// rename can bring.
bool is_file(uint32_t mode)
{
    return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE ||
           mode == GIT_FILEMODE_LINK;
}

// The commits in the order `git log` shows them without a sort option: the newest by
// committer time first, of those met so far; every commit once.
class DateWalk {
  public:
    explicit DateWalk(git_repository* repository) : m_repository(repository) {}

    Result<void> push(git_oid const& id)
    {
        if (!m_seen.insert(id).second)
            return {};
        auto commit = lookup_commit(m_repository, id);
        if (commit.is_error())
            return Error("commit " + hex_of(id) + " is missing", commit.release_error());
        int64_t const time = git_commit_time(commit.value().get());
        m_queue.push(
            Queued{time, m_order++,
                   std::shared_ptr<git_commit>(commit.release_value().release(), git_commit_free)});
        return {};
    }

    // The next commit, its parents queued; null at the end.
    Result<std::shared_ptr<git_commit>> next()
    {
        if (m_queue.empty())
            return std::shared_ptr<git_commit>();
        std::shared_ptr<git_commit> commit = m_queue.top().commit;
        m_queue.pop();
        unsigned const count = git_commit_parentcount(commit.get());
        for (unsigned i = 0; i < count; ++i)
            TRY(push(*git_commit_parent_id(commit.get(), i)));
        return commit;
    }

  private:
    struct Queued {
        int64_t time = 0;
        uint64_t order = 0;
        std::shared_ptr<git_commit> commit;
        bool operator<(Queued const& other) const
        {
            return time != other.time ? time < other.time : order > other.order;
        }
    };

    git_repository* m_repository = nullptr;
    std::priority_queue<Queued> m_queue;
    std::unordered_set<git_oid, OidHash, OidEqual> m_seen;
    uint64_t m_order = 0;
};

// The path the file had before `commit`, when the commit made it by renaming or copying
// another file of its parent; none otherwise.
Result<std::optional<std::string>> source_of(git_repository* repository, git_commit* commit,
                                             std::string const& path,
                                             std::atomic<bool> const* cancel)
{
    auto parent = lookup_commit(repository, *git_commit_parent_id(commit, 0));
    if (parent.is_error())
        return Error("the parent of commit " + hex_of(*git_commit_id(commit)) + " is missing",
                     parent.release_error());
    TreePtr before = TRY(commit_tree(parent.value().get()));
    TreePtr after = TRY(commit_tree(commit));
    DiffPtr diff = TRY(diff_trees_with_copies(repository, before.get(), after.get(), cancel));
    size_t const count = git_diff_num_deltas(diff.get());
    for (size_t i = 0; i < count; ++i) {
        git_diff_delta const* delta = git_diff_get_delta(diff.get(), i);
        if (delta->status != GIT_DELTA_RENAMED && delta->status != GIT_DELTA_COPIED)
            continue;
        if (delta->new_file.path && path == delta->new_file.path && delta->old_file.path)
            return std::optional<std::string>(delta->old_file.path);
    }
    return std::optional<std::string>();
}

} // namespace

Result<std::vector<FileHistoryEntry>>
file_history(git_repository* repository, std::string_view path_view,
             std::optional<std::string> const& start,
             std::function<bool(std::span<FileHistoryEntry const>)> const& found,
             std::atomic<bool> const* cancel)
{
    std::string path(path_view);
    while (path.ends_with('/'))
        path.pop_back();
    if (path.empty())
        return Error("no file to follow");
    std::string const asked = display_path(path);
    git_oid const first = TRY(start_commit(repository, start));
    auto odb = repository_odb(repository);
    if (odb.is_error())
        return Error("cannot read the repository's objects", odb.release_error());
    auto lookup = std::make_unique<TreePathLookup>(odb.value().get(), path);

    DateWalk walk(repository);
    TRY(walk.push(first));
    std::vector<FileHistoryEntry> history;
    size_t handed = 0;
    using Clock = std::chrono::steady_clock;
    auto last_batch = Clock::now();
    auto hand_over = [&](bool all) {
        if (!found || handed == history.size())
            return true;
        if (!all && history.size() - handed < 100 &&
            Clock::now() - last_batch < std::chrono::milliseconds(20))
            return true;
        std::span<FileHistoryEntry const> const batch(history.data() + handed,
                                                      history.size() - handed);
        handed = history.size();
        last_batch = Clock::now();
        return found(batch);
    };

    for (;;) {
        if (is_cancelled(cancel))
            return cancelled_error();
        std::shared_ptr<git_commit> const commit = TRY(walk.next());
        if (!commit)
            break;
        unsigned const parents = git_commit_parentcount(commit.get());
        // git log --follow shows no merge: it compares merges with no parent.
        if (parents > 1)
            continue;
        PathEntry const after = lookup->find(*git_commit_tree_id(commit.get()));
        PathEntry before;
        if (parents == 1) {
            auto parent = lookup_commit(repository, *git_commit_parent_id(commit.get(), 0));
            if (parent.is_error())
                return Error("the parent of commit " + hex_of(*git_commit_id(commit.get())) +
                                 " is missing",
                             parent.release_error());
            before = lookup->find(*git_commit_tree_id(parent.value().get()));
        }
        if (before == after)
            continue;
        history.push_back(FileHistoryEntry{hex_of(*git_commit_id(commit.get())), path});
        // Where the file appears, git looks for the file it was renamed or copied from and
        // follows that path from then on, on every branch still to walk.
        if (parents == 1 && is_file(after.mode) && !is_file(before.mode)) {
            auto source = TRY(source_of(repository, commit.get(), path, cancel));
            if (source) {
                path = *source;
                lookup = std::make_unique<TreePathLookup>(odb.value().get(), path);
            }
        }
        if (!hand_over(false))
            return cancelled_error();
    }
    if (history.empty())
        return Error("no commit has a file at " + asked);
    if (!hand_over(true))
        return cancelled_error();
    return history;
}

} // namespace git_client
