#include "git/commit_graph_cache.h"

#include "base/file_io.h"
#include "base/siphash.h"
#include "git/changed_path_filter.h"
#include "git/commit_graph_file.h"
#include "git/repository.h"
#include "git/snapshot_read.h"
#include "git/tree_changes.h"
#include "git2/git2.h"
#include "git2/lookup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <git2/sys/commit_graph.h>

namespace git_client {

namespace fs = std::filesystem;

namespace {

using CommitGraphPtr = CHandle<git_commit_graph, git_commit_graph_free>;
using CommitGraphWriterPtr = CHandle<git_commit_graph_writer, git_commit_graph_writer_free>;
using ReferenceIteratorPtr = CHandle<git_reference_iterator, git_reference_iterator_free>;

// A graph that lacks this many of the shown commits is written again: each commit it lacks
// costs the walk a parse, and those the window does not show are likely many more.
constexpr size_t stale_graph_misses = history_limit / 4;

// A graph file larger than this is not read to count what it lacks (git's graph of the Linux
// kernel, about a million commits, is some 60 MiB).
constexpr size_t largest_graph_file = size_t(1) << 30;

// Temporary files of a write that a crash left behind are removed after this long.
constexpr auto abandoned_write_age = std::chrono::hours(1);

// A graph of this many commits or more gets its filters computed on two threads.
constexpr size_t parallel_filter_commits = 1000;

char const* const graph_file = "info/commit-graph";

// The process-wide settings and the state of the background writes. Never destroyed: a
// background write may still run while the process exits.
struct Shared {
    std::mutex mutex;
    std::condition_variable idle;
    std::optional<fs::path> directory;
    bool writing = false;
    std::set<fs::path> failed_folders;
    // For each folder, the newest shown commit when its graph was last found current.
    std::map<fs::path, std::string> current_for;
};

Shared& shared()
{
    static Shared* const instance = new Shared;
    return *instance;
}

// How many of `shown` the graph file lacks; none when the file is not a sound graph or has no
// changed-path filters (one written before this program wrote them).
std::optional<size_t> count_missing(std::string_view file, std::span<git_oid const> shown)
{
    auto parts = sound_commit_graph_parts(file);
    if (!parts || parts->filter_index.empty())
        return std::nullopt;
    std::optional<std::string_view> const ids = parts->ids;
    size_t const count = ids->size() / GIT_OID_RAWSZ;
    auto id_at = [&](size_t i) { return ids->substr(i * GIT_OID_RAWSZ, GIT_OID_RAWSZ); };
    size_t missing = 0;
    for (git_oid const& oid : shown) {
        std::string_view const wanted(reinterpret_cast<char const*>(oid.id), GIT_OID_RAWSZ);
        size_t low = 0;
        size_t high = count;
        while (low < high) {
            size_t const middle = low + (high - low) / 2;
            if (id_at(middle) < wanted)
                low = middle + 1;
            else
                high = middle;
        }
        if (low == count || id_at(low) != wanted)
            ++missing;
    }
    return missing;
}

// Removes the temporary files of writes that ended without renaming them (a crash, a kill).
void remove_abandoned_writes(fs::path const& info)
{
    std::error_code error;
    auto const oldest = fs::file_time_type::clock::now() - abandoned_write_age;
    for (auto const& entry : fs::directory_iterator(info, error)) {
        std::string const name = entry.path().filename().string();
        if (!name.starts_with(std::string("commit-graph") + std::string(temporary_file_marker)))
            continue;
        std::error_code ignored;
        if (entry.last_write_time(ignored) < oldest)
            fs::remove(entry.path(), ignored);
    }
}

// Makes the calling thread (only it) yield to every other on a busy machine.
void lower_thread_priority()
{
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}

// How a background check of a graph ended.
enum class UpdateOutcome : uint8_t {
    // The graph covers the shown history (it did, or it was written).
    Current = 0,
    // The graph could not be written; it is not tried again in this process.
    Failed = 1,
    // Neither (out of memory): the next load may ask again.
    Unknown = 2,
};

void finish_update(fs::path const& folder, std::string const& newest, UpdateOutcome outcome)
{
    Shared& state = shared();
    std::lock_guard lock(state.mutex);
    state.writing = false;
    try {
        switch (outcome) {
        case UpdateOutcome::Current:
            state.current_for[folder] = newest;
            break;
        case UpdateOutcome::Failed:
            state.failed_folders.insert(folder);
            break;
        case UpdateOutcome::Unknown:
            break;
        }
    } catch (...) {
        // Out of memory: the next load may ask again.
    }
    state.idle.notify_all();
}

// The background write: checks the cached graph against the shown commits (`newest` first) and
// writes it again when it is missing, damaged or stale.
void update_graph(std::string git_dir, fs::path folder, std::string newest,
                  std::vector<git_oid> shown) noexcept
{
    UpdateOutcome outcome = UpdateOutcome::Unknown;
    try {
        lower_thread_priority();
        auto file = read_whole_file(folder / graph_file, largest_graph_file);
        std::optional<size_t> missing;
        if (file.is_ok())
            missing = count_missing(file.value(), shown);
        outcome = UpdateOutcome::Current;
        if (!missing || *missing >= stale_graph_misses) {
            auto repository = open_repository_at(git_dir, GIT_REPOSITORY_OPEN_NO_SEARCH);
            if (repository.is_error() || write_commit_graph(repository.value().get()).is_error())
                outcome = UpdateOutcome::Failed;
        }
    } catch (...) {
        outcome = UpdateOutcome::Unknown;
    }
    finish_update(folder, newest, outcome);
}

uint32_t read_be32(std::string_view bytes, size_t at)
{
    auto byte = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

void put_be32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift));
}

// The graph file `graph` (libgit2's) with git's changed-path filters added: for each commit, the
// paths its tree differs from its first parent's at. A commit whose trees cannot be read gets
// the filter that says "maybe" to every path.
Result<std::string> with_changed_path_filters(git_repository* repository, std::string_view graph)
{
    constexpr size_t record_size = GIT_OID_RAWSZ + 16;
    constexpr uint32_t no_parent = 0x70000000;
    auto parts = sound_commit_graph_parts(graph);
    if (!parts)
        return Error("the commit-graph libgit2 made is not sound");
    auto odb = TRY(git_out_handle<OdbPtr>(git_repository_odb, repository));
    size_t const count = parts->count;
    auto tree_of = [&](size_t position) {
        git_oid tree;
        std::memcpy(tree.id, parts->records.data() + position * record_size, GIT_OID_RAWSZ);
        return tree;
    };
    // Parents before their children (by generation), so that a commit's tree is usually the
    // one its child diffs against next, still remembered.
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    auto generation = [&](uint32_t position) {
        return read_be32(parts->records, position * record_size + GIT_OID_RAWSZ + 8) >> 2;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return generation(a) < generation(b); });
    std::vector<std::string> filters(count);
    auto compute = [&](git_odb* reader, size_t begin, size_t end) {
        TreeChanges changes(reader);
        for (size_t k = begin; k < end; ++k) {
            uint32_t const position = order[k];
            uint32_t const parent =
                read_be32(parts->records, position * record_size + GIT_OID_RAWSZ);
            std::optional<git_oid> parent_tree;
            if (parent != no_parent && parent < count)
                parent_tree = tree_of(parent);
            auto changed = changes.changed_files(parent_tree ? &*parent_tree : nullptr,
                                                 tree_of(position), changed_path_filter_max_paths);
            filters[position] = changed ? make_changed_path_filter(*changed, false)
                                        : make_changed_path_filter({}, true);
        }
    };
    // Reading every commit's root tree is most of the work: a second thread takes the newer
    // half of the commits on a handle of its own, at the caller's priority.
    RepositoryPtr second =
        count >= parallel_filter_commits ? open_second_handle(repository) : nullptr;
    OdbPtr second_odb;
    if (second) {
        git_odb* raw = nullptr;
        if (git_repository_odb(&raw, second.get()) == 0)
            second_odb.reset(raw);
        else
            git_error_clear();
    }
    if (!second_odb) {
        compute(odb.get(), 0, count);
    } else {
        errno = 0;
        int const priority = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        bool const known_priority = errno == 0;
        std::thread helper([&] {
            if (known_priority)
                (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), priority);
            compute(second_odb.get(), count / 2, count);
        });
        compute(odb.get(), 0, count / 2);
        helper.join();
    }
    std::string index;
    std::string data;
    put_be32(data, changed_path_filter_version);
    put_be32(data, changed_path_filter_hashes);
    put_be32(data, changed_path_filter_bits_per_entry);
    for (std::string const& filter : filters) {
        data += filter;
        put_be32(index, static_cast<uint32_t>(data.size() - 12));
    }
    return seal_with_changed_path_filters(*parts, index, data);
}

bool has_replace_references(git_repository* repository)
{
    auto iterator = git_out_handle<ReferenceIteratorPtr>(git_reference_iterator_glob_new,
                                                         repository, "refs/replace/*");
    // Unreadable references: whether there are any cannot be told.
    if (iterator.is_error())
        return true;
    char const* name = nullptr;
    int const rc = git_reference_next_name(&name, iterator.value().get());
    if (rc == GIT_ITEROVER)
        return false;
    git_error_clear();
    return true;
}

// Removes the graph file in `folder` and what this process knows of it, so that the next
// update writes it anew.
void forget_graph(fs::path const& folder)
{
    std::error_code ignored;
    fs::remove(folder / graph_file, ignored);
    Shared& state = shared();
    std::lock_guard lock(state.mutex);
    state.current_for.erase(folder);
}

} // namespace

void set_commit_graph_directory(std::optional<fs::path> directory)
{
    Shared& state = shared();
    std::lock_guard lock(state.mutex);
    state.directory = std::move(directory);
}

std::optional<fs::path> commit_graph_folder(git_repository* repository)
{
    Shared& state = shared();
    std::optional<fs::path> directory;
    {
        std::lock_guard lock(state.mutex);
        directory = state.directory;
    }
    char const* common = git_repository_commondir(repository);
    if (!directory || !common)
        return std::nullopt;
    char name[17] = {};
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(siphash13(common)));
    return *directory / name;
}

bool commit_graph_applies(git_repository* repository)
{
    char const* common = git_repository_commondir(repository);
    if (!common || git_repository_is_shallow(repository) != 0) {
        git_error_clear();
        return false;
    }
    struct stat info {};
    std::string const grafts = std::string(common) + "info/grafts";
    if (::stat(grafts.c_str(), &info) == 0 || errno != ENOENT)
        return false;
    return !has_replace_references(repository);
}

bool attach_commit_graph(git_repository* repository)
{
    auto folder = commit_graph_folder(repository);
    if (!folder)
        return false;
    if (!commit_graph_applies(repository))
        return false;
    // A FIFO in the file's place is refused here: libgit2 would keep it open, waiting.
    fs::path const file = *folder / graph_file;
    auto bytes = read_whole_file(file, largest_graph_file);
    if (bytes.is_error())
        return false;
    // libgit2 checks the checksum and little of the rest: a graph whose parent positions lie
    // would end or fail every walk, on every load, as long as the file is there.
    if (!sound_commit_graph_ids(bytes.value())) {
        forget_graph(*folder);
        return false;
    }
    git_commit_graph* raw = nullptr;
    if (int rc = git_commit_graph_open(&raw, folder->c_str()); rc < 0) {
        git_error const* error = git_error_last();
        bool const damaged = rc == GIT_ERROR && error && error->klass == GIT_ERROR_ODB;
        git_error_clear();
        if (damaged)
            forget_graph(*folder);
        return false;
    }
    CommitGraphPtr graph(raw);
    auto odb = git_out_handle<OdbPtr>(git_repository_odb, repository);
    if (odb.is_error() || git_odb_set_commit_graph(odb.value().get(), graph.get()) < 0) {
        git_error_clear();
        return false;
    }
    // The object database owns the graph now.
    (void)graph.release();
    return true;
}

void detach_commit_graph(git_repository* repository)
{
    auto odb = git_out_handle<OdbPtr>(git_repository_odb, repository);
    if (odb.is_ok())
        (void)git_odb_set_commit_graph(odb.value().get(), nullptr);
    git_error_clear();
}

void drop_commit_graph(git_repository* repository)
{
    detach_commit_graph(repository);
    if (auto folder = commit_graph_folder(repository))
        forget_graph(*folder);
}

Result<void> write_commit_graph(git_repository* repository)
{
    auto folder = commit_graph_folder(repository);
    if (!folder)
        return Error("no folder for commit-graphs is set");
    if (!commit_graph_applies(repository))
        return Error("the history is not what the commit objects say (shallow, grafts or "
                     "replace references)");
    fs::path const info = *folder / "info";
    std::error_code error;
    fs::create_directories(info, error);
    if (error)
        return Error("cannot create " + info.string(), Error::from_errno(error.value()));

    auto walk = TRY(git_out_handle<RevwalkPtr>(git_revwalk_new, repository));
    // An unborn HEAD or no references at all leave less to write, not nothing to do.
    if (git_revwalk_push_head(walk.get()) < 0)
        git_error_clear();
    // libgit2 puts "refs/" before a glob without it ("refs" would be refs/refs/*), and its "*"
    // crosses slashes: this is every reference.
    if (git_revwalk_push_glob(walk.get(), "refs/*") < 0)
        git_error_clear();
    auto writer =
        TRY(git_out_handle<CommitGraphWriterPtr>(git_commit_graph_writer_new, info.c_str()));
    if (int rc = git_commit_graph_writer_add_revwalk(writer.get(), walk.get()); rc < 0)
        return git_context_error("cannot read the history for the commit-graph", rc);
    git_commit_graph_writer_options options = GIT_COMMIT_GRAPH_WRITER_OPTIONS_INIT;
    GitBuf bytes;
    if (int rc = git_commit_graph_writer_dump(bytes.get(), writer.get(), &options); rc < 0)
        return git_context_error("cannot make the commit-graph", rc);
    std::string const with_filters = TRY(with_changed_path_filters(repository, bytes.view()));
    remove_abandoned_writes(info);
    return write_file_atomically(*folder / graph_file, with_filters);
}

void request_commit_graph_update(git_repository* repository, std::span<CommitEntry const> shown)
{
    // A history that fits in the window walks in a few milliseconds without a graph.
    if (shown.size() < history_limit)
        return;
    auto folder = commit_graph_folder(repository);
    char const* git_dir = git_repository_path(repository);
    if (!folder || !git_dir || !commit_graph_applies(repository))
        return;
    std::vector<git_oid> ids;
    ids.reserve(shown.size());
    for (auto const& commit : shown) {
        git_oid oid;
        if (git_oid_fromstrn(&oid, commit.id.data(), commit.id.size()) == 0)
            ids.push_back(oid);
    }
    Shared& state = shared();
    {
        std::lock_guard lock(state.mutex);
        // The graph was found current for this very history already.
        auto const current = state.current_for.find(*folder);
        if (state.writing || state.failed_folders.contains(*folder) ||
            (current != state.current_for.end() && current->second == shown.front().id))
            return;
        state.writing = true;
    }
    try {
        std::thread(update_graph, std::string(git_dir), *folder, shown.front().id, std::move(ids))
            .detach();
    } catch (...) {
        finish_update(*folder, shown.front().id, UpdateOutcome::Unknown);
    }
}

void wait_for_commit_graph_updates()
{
    Shared& state = shared();
    std::unique_lock lock(state.mutex);
    state.idle.wait(lock, [&] { return !state.writing; });
}

} // namespace git_client
