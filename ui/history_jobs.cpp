/*
 * Runs the History screen's repository reads on worker threads and hands their results back to the
 * window through one inbox. Each request packs its arguments into a lambda holding a copy of the
 * shared_ptr to Shared, so Shared stays alive for as long as any submitted job still holds it.
 * Jobs open their repository handle lazily and keep it in Shared for later jobs of the same kind,
 * and the page and search jobs also keep their walker between calls. Results go through post_to,
 * which appends under the mutex and then calls wake. take_results swaps the whole inbox out under
 * that same mutex.
 */
#include "ui/history_jobs.h"

#include "git/history_pages.h"
#include "git/repository.h"
#include "git/snapshot_read.h"

namespace git_client {

// What the jobs share with the window and keep between jobs. The pager and the search are
// each used by their own thread only; the inbox under the mutex.
struct HistoryJobs::Shared {
    // Path from which every lazily opened handle, pager and searcher is opened. It is set once in
    // the constructor and only read afterwards.
    std::string repo_path;
    // Called after each post, on the posting worker's thread. It is skipped when empty.
    std::function<void()> wake;

    std::mutex mutex;
    // Results of all job kinds, in the order they were posted. take_results empties it whole.
    std::vector<Outcome> inbox;
    // Set by forget_history(); each thread drops its walker when it sees it.
    std::atomic<unsigned> history_generation = 0;

    // The handles of the changes, file history, file change and blame threads.
    RepositoryPtr repository;
    // Each kind of job has its own handle, touched only from that kind's jobs. thread_handle opens
    // it on first use, and it is kept for later jobs.
    RepositoryPtr file_history_repository;
    RepositoryPtr file_change_repository;
    RepositoryPtr blame_repository;
    // The page thread's walk and how many commits it has passed.
    std::optional<HistoryPager> pager;
    // Number of commits the list held plus those this pager has handed out since. load_page
    // compares it with `held` to tell whether the list still continues this walk.
    size_t pager_position = 0;
    // Value of history_generation when the pager was opened. A mismatch means forget_history ran
    // since then, so the pager is dropped and reopened.
    unsigned pager_generation = 0;
    // The search thread's search, which keeps what its walks read.
    std::optional<HistorySearch> searcher;
    // Generation that the searcher's kept reads belong to. When it trails history_generation, the
    // searcher is told to forget rather than being reopened.
    unsigned search_generation = 0;
};

HistoryJobs::HistoryJobs(std::string repo_path, std::function<void()> wake)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->repo_path = std::move(repo_path);
    m_shared->wake = std::move(wake);
}

HistoryJobs::~HistoryJobs()
{
    // Sets the cancel flag on all six threads up front, before member destruction takes them down
    // one by one.
    for (LatestJobThread* thread : {&m_changes_thread, &m_page_thread, &m_search_thread,
                                    &m_file_history_thread, &m_file_change_thread, &m_blame_thread})
        thread->cancel();
}

namespace {

// Appends under the lock and releases it before calling wake, so wake never runs with the inbox
// locked.
template<typename Shared, typename Posted> void post_to(Shared& shared, Posted result)
{
    {
        std::lock_guard lock(shared.mutex);
        shared.inbox.push_back(std::move(result));
    }
    if (shared.wake)
        shared.wake();
}

} // namespace

// The first job opens shared->repository and later jobs reuse it. An open failure is posted as the
// Changes result itself and leaves the handle empty, so the next job tries to open it again.
void HistoryJobs::load_changes(std::string commit)
{
    m_changes_thread.submit(
        [shared = m_shared, commit = std::move(commit)](std::atomic<bool> const& cancelled) {
            if (!shared->repository) {
                auto opened = open_repository(shared->repo_path);
                if (opened.is_error()) {
                    post_to(*shared, Changes{commit, opened.release_error()});
                    return;
                }
                shared->repository = opened.release_value();
            }
            auto changes = load_commit_changes(shared->repository.get(), commit, &cancelled);
            // A cancelled job posts nothing, even when load_commit_changes had already finished.
            if (cancelled.load())
                return;
            post_to(*shared, Changes{commit, std::move(changes)});
        });
}

void HistoryJobs::load_page(size_t held, std::string last_id, size_t count)
{
    m_page_thread.submit([shared = m_shared, held, last_id = std::move(last_id),
                          count](std::atomic<bool> const& cancelled) {
        // The generation is read once, so the staleness check and the value stored with a new
        // pager agree even if forget_history runs during the job.
        unsigned const generation = shared->history_generation.load();
        // The kept pager is reused only if it belongs to this generation and has reached exactly
        // `held`. For example, after pages of 200 and 200, a request with held 400 continues the
        // walk, while held 200 (the list was cut back) reopens and skips again.
        if (shared->pager &&
            (shared->pager_generation != generation || shared->pager_position != held)) {
            shared->pager.reset();
        }
        // Every Page posted, whether an error, an end or commits, carries the request's `held`.
        Page page{held, {}, false, std::nullopt};
        if (!shared->pager) {
            auto opened = HistoryPager::open(shared->repo_path);
            if (opened.is_error()) {
                page.error = opened.error().message();
                post_to(*shared, std::move(page));
                return;
            }
            shared->pager.emplace(opened.release_value());
            shared->pager_generation = generation;
            // With last_id empty, the new walk starts at its top. Otherwise it is advanced past
            // the list's last commit, so that the page continues after it.
            if (!last_id.empty() && !shared->pager->skip_past(last_id)) {
                // The list's last commit is no longer in the walk: the next reload brings the
                // list that goes with it.
                shared->pager.reset();
                page.at_end = true;
                post_to(*shared, std::move(page));
                return;
            }
            // Set only after a successful skip, to the count the list holds.
            shared->pager_position = held;
        }
        // Checked after the open and skip and before reading. A cancel here keeps the pager at
        // `held`, so a repeat of the same request reuses it.
        if (cancelled.load())
            return;
        auto commits = shared->pager->next(count);
        if (commits.is_error()) {
            // A failed read drops the pager, so the next request opens a fresh one.
            shared->pager.reset();
            page.error = commits.error().message();
            post_to(*shared, std::move(page));
            return;
        }
        page.commits = commits.release_value();
        // Advances by what was actually returned, which is fewer than count when the walk ends
        // early.
        shared->pager_position += page.commits.size();
        page.at_end = shared->pager->at_end();
        post_to(*shared, std::move(page));
    });
}

void HistoryJobs::search(std::string query)
{
    m_search_thread.submit(
        [shared = m_shared, query = std::move(query)](std::atomic<bool> const& cancelled) {
            // When the history has moved, the kept searcher forgets its reads instead of being
            // reopened. search_generation is then brought up to date whether or not a searcher
            // exists yet.
            unsigned const generation = shared->history_generation.load();
            if (shared->searcher && shared->search_generation != generation)
                shared->searcher->forget();
            shared->search_generation = generation;
            if (!shared->searcher) {
                auto opened = HistorySearch::open(shared->repo_path);
                if (opened.is_error()) {
                    post_to(*shared, Search{query, {}, true, opened.error().message()});
                    return;
                }
                shared->searcher.emplace(opened.release_value());
            }
            size_t sent = 0;
            // Each batch is posted as an unfinished Search. Once cancelled, the callback posts
            // nothing and returns false.
            auto found = shared->searcher->run(
                parse_history_query(query), history_search_limit,
                [&](std::span<HistoryMatch const> batch) {
                    if (cancelled.load())
                        return false;
                    post_to(*shared, Search{query, {batch.begin(), batch.end()}, false, {}});
                    sent += batch.size();
                    return true;
                },
                &cancelled);
            if (cancelled.load())
                return;
            // Errors and the final list are both posted with finished set, so every search that is
            // not cancelled ends with exactly one finished result.
            if (found.is_error()) {
                post_to(*shared, Search{query, {}, true, found.error().message()});
                return;
            }
            post_to(*shared, Search{query, found.release_value(), true, {}});
        });
}

namespace {

// The thread's own handle on the repository, opened at its first job.
Result<git_repository*> thread_handle(RepositoryPtr& handle, std::string const& path)
{
    // Opens only while the handle is empty. On failure TRY returns the error before the
    // assignment, so the handle stays empty and the next job tries again.
    if (!handle)
        handle = TRY(open_repository(path));
    return handle.get();
}

} // namespace

void HistoryJobs::load_file_history(std::string path, std::optional<std::string> start)
{
    m_file_history_thread.submit([shared = m_shared, path = std::move(path),
                                  start = std::move(start)](std::atomic<bool> const& cancelled) {
        // The final result. Batches are posted as separate FileHistory values with finished false.
        FileHistory outcome{path, start, {}, {}, false, std::nullopt};
        auto repository = thread_handle(shared->file_history_repository, shared->repo_path);
        if (repository.is_error()) {
            outcome.finished = true;
            outcome.error = user_text(repository.error());
            post_to(*shared, std::move(outcome));
            return;
        }
        git_repository* handle = repository.value();
        // Ref decorations are read once per job and reused for every commit that the batches and
        // the final list bring.
        Decorations const decorations = read_decorations(handle);
        // Reads each entry's commit as the history list shows it. An id that does not parse, or a
        // commit that fails to read or reads empty, is skipped, and commits and paths are appended
        // together so their indices stay paired.
        auto entries_of = [&](std::span<FileHistoryEntry const> found, FileHistory& into) {
            for (FileHistoryEntry const& entry : found) {
                git_oid id;
                if (git_oid_fromstr(&id, entry.commit.c_str()) < 0)
                    continue;
                std::vector<CommitEntry> read;
                if (!read_commit_entries(handle, std::span<git_oid const>(&id, 1), decorations,
                                         read) ||
                    read.empty())
                    continue;
                into.commits.push_back(std::move(read.front()));
                into.paths.push_back(entry.path);
            }
        };
        auto found = file_history(
            handle, path, start,
            [&](std::span<FileHistoryEntry const> batch) {
                if (cancelled.load())
                    return false;
                FileHistory partial{path, start, {}, {}, false, std::nullopt};
                entries_of(batch, partial);
                post_to(*shared, std::move(partial));
                return true;
            },
            &cancelled);
        // A cancelled job posts no finished result. The batches already posted stay in the inbox.
        if (cancelled.load())
            return;
        outcome.finished = true;
        if (found.is_error())
            outcome.error = user_text(found.error());
        else
            entries_of(found.value(), outcome);
        post_to(*shared, std::move(outcome));
    });
}

void HistoryJobs::load_file_change(std::string commit, std::string path)
{
    m_file_change_thread.submit([shared = m_shared, commit = std::move(commit),
                                 path = std::move(path)](std::atomic<bool> const& cancelled) {
        auto repository = thread_handle(shared->file_change_repository, shared->repo_path);
        if (repository.is_error()) {
            post_to(*shared, FileChange{commit, path, repository.release_error()});
            return;
        }
        auto changes = load_commit_changes(repository.value(), commit, &cancelled);
        if (cancelled.load())
            return;
        if (changes.is_error()) {
            post_to(*shared, FileChange{commit, path, changes.release_error()});
            return;
        }
        auto& files = changes.value().files;
        // Walks files and diffs in step, bounded by the shorter list, and takes the first file
        // whose raw_path equals the requested path exactly.
        for (size_t i = 0; i < files.size() && i < changes.value().diffs.size(); ++i) {
            if (files[i].raw_path == path) {
                post_to(*shared, FileChange{commit, path, std::move(changes.value().diffs[i])});
                return;
            }
        }
        // A commit that reads but does not touch the path still gets an answer, as an error.
        post_to(*shared, FileChange{commit, path, Error("the commit does not change " + path)});
    });
}

void HistoryJobs::load_blame(std::string key, std::string path, BlameOptions options)
{
    m_blame_thread.submit([shared = m_shared, key = std::move(key), path = std::move(path),
                           options = std::move(options)](std::atomic<bool> const& cancelled) {
        // Starts as the finished result. Only its blame or its error is filled in later.
        BlameUpdate outcome{key, {}, true, std::nullopt};
        auto repository = thread_handle(shared->blame_repository, shared->repo_path);
        if (repository.is_error()) {
            outcome.error = user_text(repository.error());
            post_to(*shared, std::move(outcome));
            return;
        }
        auto blame = blame_file(
            repository.value(), path, options,
            [&](std::span<BlameCommit const> commits, std::span<BlameBlock const> blocks) {
                if (cancelled.load())
                    return false;
                // Each settled batch is posted with its commits and blocks only. The lines arrive
                // in their own update from the last callback.
                BlameUpdate partial{key, {}, false, std::nullopt};
                partial.blame.commits.assign(commits.begin(), commits.end());
                partial.blame.blocks.assign(blocks.begin(), blocks.end());
                post_to(*shared, std::move(partial));
                return true;
            },
            &cancelled,
            [&](std::span<std::string const> lines) {
                // The text first, so that the lines show while they are blamed.
                BlameUpdate partial{key, {}, false, std::nullopt};
                partial.blame.lines.assign(lines.begin(), lines.end());
                post_to(*shared, std::move(partial));
            });
        if (cancelled.load())
            return;
        if (blame.is_error())
            outcome.error = user_text(blame.error());
        else
            outcome.blame = blame.release_value();
        post_to(*shared, std::move(outcome));
    });
}

void HistoryJobs::cancel_search()
{
    // Cancels the running search without submitting another. The searcher stays in Shared for the
    // next search.
    m_search_thread.cancel();
}

void HistoryJobs::forget_history()
{
    // Only bumps the counter. The page and search threads compare against it at the start of their
    // next job, so a job already running finishes on the old walk.
    m_shared->history_generation.fetch_add(1);
}

std::vector<HistoryJobs::Outcome> HistoryJobs::take_results()
{
    // Returns everything posted since the last call, in posting order, and leaves an empty inbox.
    std::lock_guard lock(m_shared->mutex);
    return std::exchange(m_shared->inbox, {});
}

} // namespace git_client
