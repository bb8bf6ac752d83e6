#include "git/blame.h"

#include "base/utf8.h"
#include "git/blame_working_copy.h"
#include "git/cancel.h"
#include "git/commit_id.h"
#include "git/line_hunks.h"
#include "git/repository.h"
#include "git/tree_path_lookup.h"
#include "git/tree_renames.h"
#include "git2/git2.h"
#include "git2/lookup.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <queue>
#include <unordered_map>

#include <git2.h>

namespace git_client {

namespace {

constexpr uint32_t none = UINT32_MAX;

using MailmapPtr = CHandle<git_mailmap, git_mailmap_free>;

// The number of lines git counts in a text: a last line without a line break counts.
size_t count_lines(std::string_view text)
{
    size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n')
        ++lines;
    return lines;
}

// A file is binary for git when its first 8000 bytes hold a NUL, or when its attributes say
// so ("-diff", "binary").
bool is_binary(git_repository* repository, std::string const& path, std::string_view content)
{
    if (std::memchr(content.data(), 0, std::min<size_t>(content.size(), 8000)))
        return true;
    char const* value = nullptr;
    bool const unset = git_attr_get(&value, repository, GIT_ATTR_CHECK_FILE_THEN_INDEX,
                                    path.c_str(), "diff") == 0 &&
                       GIT_ATTR_IS_FALSE(value);
    git_error_clear();
    return unset;
}

std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t position = 0;
    while (position < text.size()) {
        size_t end = text.find('\n', position);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(position, end - position);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(to_utf8_lossy(line));
        position = end + 1;
    }
    return lines;
}

// The first line of a commit message after its blank lines, as git's "summary".
std::string summary_of(char const* message)
{
    std::string_view rest = message ? message : "";
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view const line = rest.substr(0, end);
        bool const blank = std::all_of(line.begin(), line.end(), [](char c) {
            return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
        });
        if (!blank)
            return to_utf8_lossy(line);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

// Lines [lno, lno + num_lines) of the blamed file (0-based), which are lines
// [s_lno, s_lno + num_lines) of the file of the origin `suspect` blames them on for now.
struct Entry {
    size_t lno = 0;
    size_t s_lno = 0;
    size_t num_lines = 0;
    uint32_t suspect = none;
};

// A file at a path in one commit, and the lines blamed on it for now.
struct Origin {
    uint32_t commit = none;
    std::string path;
    git_oid blob{};
    uint32_t mode = 0;
    std::shared_ptr<std::string const> file;
    std::vector<Entry> suspects;
    // The origin in a parent that lines were passed on to first (git's "previous").
    uint32_t previous = none;
};

struct CommitNode {
    git_oid id{};
    int64_t time = 0;
    // Null for the working copy, which is no commit.
    CommitPtr commit;
    git_oid tree{};
    std::vector<git_oid> parents;
    std::vector<uint32_t> origins;
    // Its place in Blame::commits once lines are blamed on it.
    uint32_t shown = none;
};

// Blames a file as git's blame does: every line starts out blamed on the file at the final
// commit; from the newest commit to the oldest (by committer time), the lines a commit's file
// shares with a parent's file are passed to that parent, and those left are the commit's.
class Blamer {
  public:
    Blamer(
        git_repository* repository, BlameOptions const& options, std::atomic<bool> const* cancel,
        std::function<bool(std::span<BlameCommit const>, std::span<BlameBlock const>)> const& found)
        : m_repository(repository), m_options(options), m_cancel(cancel), m_found(found)
    {
    }

    Result<Blame> run(std::string_view path,
                      std::function<void(std::span<std::string const>)> const& text);

  private:
    Result<uint32_t> start(std::string const& path);
    Result<uint32_t> node_for(git_oid const& id);
    uint32_t origin_for(uint32_t commit, std::string const& path);
    PathEntry entry_at(git_oid const& tree, std::string const& path);
    Result<void> pass_blame(uint32_t origin);
    Result<uint32_t> find_origin(uint32_t parent, uint32_t origin);
    Result<uint32_t> find_rename(uint32_t parent, uint32_t origin);
    void pass_whole_blame(uint32_t origin, uint32_t parent_origin);
    Result<void> pass_blame_to_parent(uint32_t origin, uint32_t parent_origin);
    void queue_blames(uint32_t parent_origin, std::vector<Entry> entries);
    Result<std::shared_ptr<std::string const>> file_of(uint32_t origin);
    Result<bool> settle(uint32_t origin);
    uint32_t shown_commit(uint32_t origin);
    std::vector<BlameBlock> blocks_of(std::vector<Entry> entries) const;

    git_repository* m_repository = nullptr;
    BlameOptions const& m_options;
    std::atomic<bool> const* m_cancel = nullptr;
    std::function<bool(std::span<BlameCommit const>, std::span<BlameBlock const>)> const& m_found;
    OdbPtr m_odb;
    MailmapPtr m_mailmap;

    std::vector<CommitNode> m_nodes;
    std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> m_node_of;
    std::vector<Origin> m_origins;
    std::map<std::string, std::unique_ptr<TreePathLookup>> m_lookups;

    // The commits with lines to pass on: the newest first, then the first queued.
    struct Queued {
        int64_t time = 0;
        uint64_t order = 0;
        uint32_t node = 0;
        bool operator<(Queued const& other) const
        {
            return time != other.time ? time < other.time : order > other.order;
        }
    };
    std::priority_queue<Queued> m_queue;
    uint64_t m_queued = 0;

    std::vector<Entry> m_settled;
    std::vector<BlameCommit> m_commits;
    std::string m_path;
};

Result<uint32_t> Blamer::node_for(git_oid const& id)
{
    if (auto found = m_node_of.find(id); found != m_node_of.end())
        return found->second;
    auto commit = lookup_commit(m_repository, id);
    if (commit.is_error())
        return Error("commit " + hex_of(id) + " is missing", commit.release_error());
    CommitNode node;
    node.id = id;
    node.commit = commit.release_value();
    node.time = git_commit_time(node.commit.get());
    node.tree = *git_commit_tree_id(node.commit.get());
    unsigned const count = git_commit_parentcount(node.commit.get());
    for (unsigned i = 0; i < count; ++i)
        node.parents.push_back(*git_commit_parent_id(node.commit.get(), i));
    auto const index = static_cast<uint32_t>(m_nodes.size());
    m_nodes.push_back(std::move(node));
    m_node_of.emplace(id, index);
    return index;
}

uint32_t Blamer::origin_for(uint32_t commit, std::string const& path)
{
    for (uint32_t origin : m_nodes[commit].origins)
        if (m_origins[origin].path == path)
            return origin;
    Origin origin;
    origin.commit = commit;
    origin.path = path;
    auto const index = static_cast<uint32_t>(m_origins.size());
    m_origins.push_back(std::move(origin));
    m_nodes[commit].origins.push_back(index);
    return index;
}

PathEntry Blamer::entry_at(git_oid const& tree, std::string const& path)
{
    auto& lookup = m_lookups[path];
    if (!lookup)
        lookup = std::make_unique<TreePathLookup>(m_odb.get(), path);
    return lookup->find(tree);
}

Result<std::shared_ptr<std::string const>> Blamer::file_of(uint32_t index)
{
    Origin& origin = m_origins[index];
    if (origin.file)
        return origin.file;
    git_odb_object* raw = nullptr;
    if (int rc = git_odb_read(&raw, m_odb.get(), &origin.blob); rc < 0)
        return git_context_error("cannot read " + display_path(origin.path) + " in commit " +
                                     hex_of(m_nodes[origin.commit].id),
                                 rc);
    auto content = std::make_shared<std::string const>(
        static_cast<char const*>(git_odb_object_data(raw)), git_odb_object_size(raw));
    git_odb_object_free(raw);
    origin.file = content;
    return content;
}

// Whether two entries of a tree hold the same kind of file (a file, a link, a submodule).
bool same_type(uint32_t a, uint32_t b)
{
    return (a & 0170000) == (b & 0170000);
}

// The file at the origin's path in the parent, as git finds it when the path did not change
// its meaning: none when the parent has no such file or a different kind of entry there.
Result<uint32_t> Blamer::find_origin(uint32_t parent, uint32_t index)
{
    std::string const path = m_origins[index].path;
    for (uint32_t known : m_nodes[parent].origins)
        if (m_origins[known].path == path)
            return known;
    PathEntry const before = entry_at(m_nodes[parent].tree, path);
    if (before.mode == 0 || before.mode == GIT_FILEMODE_TREE ||
        !same_type(before.mode, m_origins[index].mode))
        return none;
    uint32_t const found = origin_for(parent, path);
    m_origins[found].blob = before.id;
    m_origins[found].mode = before.mode;
    return found;
}

// The file the origin's file was renamed from in the parent, found by comparing the whole
// trees as git does; none when it was not renamed there.
Result<uint32_t> Blamer::find_rename(uint32_t parent, uint32_t index)
{
    Origin const& origin = m_origins[index];
    CommitNode const& child = m_nodes[origin.commit];
    TreePtr before = TRY(commit_tree(m_nodes[parent].commit.get()));
    DiffPtr diff;
    if (child.commit) {
        TreePtr after = TRY(commit_tree(child.commit.get()));
        git_diff_options options = GIT_DIFF_OPTIONS_INIT;
        diff = TRY(
            diff_trees_with_renames(m_repository, before.get(), after.get(), options, m_cancel));
    } else {
        // The working copy's file stands in the index's place, as in git; the index is what
        // the other paths are compared with.
        diff = TRY(diff_tree_to_index_with_renames(m_repository, before.get(), m_cancel));
    }
    size_t const count = diff ? git_diff_num_deltas(diff.get()) : 0;
    for (size_t i = 0; i < count; ++i) {
        git_diff_delta const* delta = git_diff_get_delta(diff.get(), i);
        if (delta->status != GIT_DELTA_RENAMED && delta->status != GIT_DELTA_COPIED)
            continue;
        if (!delta->new_file.path || origin.path != delta->new_file.path)
            continue;
        std::string const old_path = delta->old_file.path;
        uint32_t const found = origin_for(parent, old_path);
        m_origins[found].blob = delta->old_file.id;
        m_origins[found].mode = delta->old_file.mode;
        return found;
    }
    return none;
}

void Blamer::queue_blames(uint32_t parent_origin, std::vector<Entry> entries)
{
    if (entries.empty())
        return;
    for (Entry& entry : entries)
        entry.suspect = parent_origin;
    Origin& origin = m_origins[parent_origin];
    CommitNode const& node = m_nodes[origin.commit];
    bool const waiting = std::any_of(node.origins.begin(), node.origins.end(),
                                     [&](uint32_t o) { return !m_origins[o].suspects.empty(); });
    if (origin.suspects.empty()) {
        origin.suspects = std::move(entries);
    } else {
        origin.suspects.insert(origin.suspects.end(), entries.begin(), entries.end());
        std::stable_sort(origin.suspects.begin(), origin.suspects.end(),
                         [](Entry const& a, Entry const& b) { return a.s_lno < b.s_lno; });
    }
    if (!waiting)
        m_queue.push(Queued{node.time, m_queued++, origin.commit});
}

void Blamer::pass_whole_blame(uint32_t index, uint32_t parent_origin)
{
    if (!m_origins[parent_origin].file && m_origins[index].file)
        m_origins[parent_origin].file = m_origins[index].file;
    queue_blames(parent_origin, std::move(m_origins[index].suspects));
    m_origins[index].suspects.clear();
}

// Passes the lines of the origin's file that the parent's file has too: the stretches
// between the diff's hunks, each line to its place in the parent's file. An entry is split
// where a hunk starts or ends inside it.
Result<void> Blamer::pass_blame_to_parent(uint32_t index, uint32_t parent_origin)
{
    if (m_origins[index].suspects.empty())
        return {};
    auto parent_file = TRY(file_of(parent_origin));
    auto own_file = TRY(file_of(index));
    std::vector<LineHunk> const hunks =
        TRY(line_hunks(*parent_file, *own_file, m_options.ignore_whitespace));

    std::vector<Entry> kept;
    std::vector<Entry> passed;
    for (Entry const& entry : m_origins[index].suspects) {
        size_t start = entry.s_lno;
        size_t const end = entry.s_lno + entry.num_lines;
        // The first hunk that ends after the entry starts, and the offset before it.
        auto hunk = std::partition_point(hunks.begin(), hunks.end(), [&](LineHunk const& h) {
            return h.new_start + h.new_count <= start;
        });
        auto offset = [&](auto at) -> std::ptrdiff_t {
            if (at == hunks.begin())
                return 0;
            LineHunk const& last = *(at - 1);
            return static_cast<std::ptrdiff_t>(last.old_start + last.old_count) -
                   static_cast<std::ptrdiff_t>(last.new_start + last.new_count);
        };
        auto add = [&](size_t from, size_t to, bool pass, std::ptrdiff_t shift) {
            if (from >= to)
                return;
            Entry piece{entry.lno + (from - entry.s_lno), from, to - from, entry.suspect};
            if (pass) {
                piece.s_lno = static_cast<size_t>(static_cast<std::ptrdiff_t>(from) + shift);
                passed.push_back(piece);
            } else {
                kept.push_back(piece);
            }
        };
        while (start < end) {
            if (hunk == hunks.end()) {
                add(start, end, true, offset(hunk));
                break;
            }
            // The common stretch before the hunk, then the hunk's own lines.
            size_t const common_end = std::min(end, hunk->new_start);
            add(start, common_end, true, offset(hunk));
            start = std::max(start, common_end);
            size_t const changed_end = std::min(end, hunk->new_start + hunk->new_count);
            add(start, changed_end, false, 0);
            start = std::max(start, changed_end);
            ++hunk;
        }
    }
    m_origins[index].suspects = std::move(kept);
    queue_blames(parent_origin, std::move(passed));
    return {};
}

Result<void> Blamer::pass_blame(uint32_t index)
{
    std::vector<git_oid> const parents = m_nodes[m_origins[index].commit].parents;
    std::vector<uint32_t> scapegoats(parents.size(), none);
    std::vector<uint32_t> parent_nodes;
    for (git_oid const& id : parents)
        parent_nodes.push_back(TRY(node_for(id)));

    // First the same path in each parent, the common case; then renames for the parents
    // that have no file there.
    std::vector<bool> has_path(parents.size(), false);
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < parents.size(); ++i) {
            if (scapegoats[i] != none || (pass == 1 && has_path[i]))
                continue;
            uint32_t const found = pass == 0 ? TRY(find_origin(parent_nodes[i], index))
                                             : TRY(find_rename(parent_nodes[i], index));
            if (found == none)
                continue;
            has_path[i] = true;
            if (git_oid_equal(&m_origins[found].blob, &m_origins[index].blob)) {
                pass_whole_blame(index, found);
                return {};
            }
            bool const same =
                std::any_of(scapegoats.begin(), scapegoats.begin() + i, [&](uint32_t earlier) {
                    return earlier != none &&
                           git_oid_equal(&m_origins[earlier].blob, &m_origins[found].blob);
                });
            if (!same)
                scapegoats[i] = found;
        }
    }
    for (uint32_t scapegoat : scapegoats) {
        if (scapegoat == none)
            continue;
        if (m_origins[index].previous == none)
            m_origins[index].previous = scapegoat;
        TRY(pass_blame_to_parent(index, scapegoat));
        if (m_origins[index].suspects.empty())
            return {};
    }
    return {};
}

uint32_t Blamer::shown_commit(uint32_t index)
{
    Origin const& origin = m_origins[index];
    CommitNode& node = m_nodes[origin.commit];
    if (node.shown != none)
        return node.shown;
    BlameCommit commit;
    if (node.commit) {
        commit.id = hex_of(node.id);
        git_signature* raw = nullptr;
        if (git_commit_author_with_mailmap(&raw, node.commit.get(), m_mailmap.get()) == 0) {
            SignaturePtr author(raw);
            commit.author_name = to_utf8_lossy(author->name ? author->name : "");
            commit.author_email = to_utf8_lossy(author->email ? author->email : "");
            commit.author_time = author->when.time;
            commit.author_offset = author->when.offset;
        }
        git_error_clear();
        commit.summary = summary_of(git_commit_message(node.commit.get()));
    } else {
        commit.id = std::string(GIT_OID_HEXSZ, '0');
        commit.author_name = "Not Committed Yet";
        commit.author_email = "not.committed.yet";
        commit.author_time = node.time;
        std::tm local{};
        time_t const now = static_cast<time_t>(node.time);
        localtime_r(&now, &local);
        commit.author_offset = static_cast<int32_t>(local.tm_gmtoff / 60);
        std::string const shown = display_path(origin.path);
        commit.summary = "Version of " + shown + " from " + shown;
    }
    if (origin.previous != none) {
        Origin const& previous = m_origins[origin.previous];
        commit.previous_commit = hex_of(m_nodes[previous.commit].id);
        commit.previous_path = display_path(previous.path);
    }
    node.shown = static_cast<uint32_t>(m_commits.size());
    m_commits.push_back(std::move(commit));
    return node.shown;
}

// The entries as blocks, in the order of the blamed file, neighbours that continue each other
// in the same origin joined as git joins them.
std::vector<BlameBlock> Blamer::blocks_of(std::vector<Entry> entries) const
{
    std::sort(entries.begin(), entries.end(),
              [](Entry const& a, Entry const& b) { return a.lno < b.lno; });
    std::vector<Entry> joined;
    for (Entry const& entry : entries) {
        if (!joined.empty()) {
            Entry& last = joined.back();
            if (last.suspect == entry.suspect && last.s_lno + last.num_lines == entry.s_lno &&
                last.lno + last.num_lines == entry.lno) {
                last.num_lines += entry.num_lines;
                continue;
            }
        }
        joined.push_back(entry);
    }
    std::vector<BlameBlock> blocks;
    blocks.reserve(joined.size());
    for (Entry const& entry : joined) {
        Origin const& origin = m_origins[entry.suspect];
        blocks.push_back(BlameBlock{entry.lno + 1, entry.num_lines, m_nodes[origin.commit].shown,
                                    entry.s_lno + 1, display_path(origin.path)});
    }
    return blocks;
}

// The lines left on the origin after its commit passed what it could: they are the commit's.
Result<bool> Blamer::settle(uint32_t index)
{
    std::vector<Entry> entries = std::move(m_origins[index].suspects);
    m_origins[index].suspects.clear();
    if (entries.empty())
        return true;
    shown_commit(index);
    m_settled.insert(m_settled.end(), entries.begin(), entries.end());
    if (!m_found)
        return true;
    std::vector<BlameBlock> const blocks = blocks_of(std::move(entries));
    return m_found(m_commits, blocks);
}

Result<uint32_t> Blamer::start(std::string const& path)
{
    if (!m_options.commit) {
        WorkingCopyFile file = TRY(read_working_copy_file(m_repository, path));
        CommitNode node;
        node.time = static_cast<int64_t>(std::time(nullptr));
        node.parents = std::move(file.parents);
        m_nodes.push_back(std::move(node));
        uint32_t const origin = origin_for(0, path);
        m_origins[origin].blob = file.blob;
        m_origins[origin].mode = file.mode;
        m_origins[origin].file = std::make_shared<std::string const>(std::move(file.content));
        return origin;
    }
    CommitPtr commit = TRY(find_commit(m_repository, *m_options.commit));
    uint32_t const node = TRY(node_for(*git_commit_id(commit.get())));
    PathEntry const entry = entry_at(m_nodes[node].tree, path);
    std::string const shown = display_path(path);
    std::string const id = hex_of(m_nodes[node].id);
    if (entry.mode == GIT_FILEMODE_COMMIT)
        return Error(shown + " is a submodule in commit " + id + ", which has no lines to blame");
    if (entry.mode == GIT_FILEMODE_TREE)
        return Error(shown + " is a folder in commit " + id);
    if (entry.mode == 0)
        return Error("no such path '" + shown + "' in commit " + id);
    uint32_t const origin = origin_for(node, path);
    m_origins[origin].blob = entry.id;
    m_origins[origin].mode = entry.mode;
    TRY(file_of(origin));
    return origin;
}

Result<Blame> Blamer::run(std::string_view path_view,
                          std::function<void(std::span<std::string const>)> const& text)
{
    m_path = std::string(path_view);
    if (m_path.empty())
        return Error("no file to blame");
    auto odb = repository_odb(m_repository);
    if (odb.is_error())
        return Error("cannot read the repository's objects", odb.release_error());
    m_odb = odb.release_value();
    git_mailmap* mailmap = nullptr;
    if (git_mailmap_from_repository(&mailmap, m_repository) == 0)
        m_mailmap.reset(mailmap);
    git_error_clear();

    uint32_t const first = TRY(start(m_path));
    std::string_view const content = *m_origins[first].file;
    Blame blame;
    if (is_binary(m_repository, m_path, content)) {
        blame.binary = true;
        return blame;
    }
    blame.lines = split_lines(content);
    if (text)
        text(blame.lines);
    size_t const lines = count_lines(content);
    if (lines == 0)
        return blame;
    queue_blames(first, {Entry{0, 0, lines, first}});

    while (!m_queue.empty()) {
        if (is_cancelled(m_cancel))
            return cancelled_error();
        uint32_t const node = m_queue.top().node;
        m_queue.pop();
        // Each origin of the commit with lines, until none has any: passing lines on only
        // ever reaches the commit's parents.
        for (;;) {
            std::vector<uint32_t> const& origins = m_nodes[node].origins;
            auto waiting = std::find_if(origins.begin(), origins.end(),
                                        [&](uint32_t o) { return !m_origins[o].suspects.empty(); });
            if (waiting == origins.end())
                break;
            uint32_t const origin = *waiting;
            TRY(pass_blame(origin));
            if (!TRY(settle(origin)))
                return cancelled_error();
            // Lines passed on whole leave the file with the parent; the rest is settled.
            if (m_origins[origin].suspects.empty() && m_origins[origin].commit != 0)
                m_origins[origin].file.reset();
        }
    }
    blame.blocks = blocks_of(std::move(m_settled));
    blame.commits = std::move(m_commits);
    return blame;
}

} // namespace

Result<Blame> blame_file(git_repository* repository, std::string_view path,
                         BlameOptions const& options,
                         std::function<bool(std::span<BlameCommit const> commits,
                                            std::span<BlameBlock const> blocks)> const& found,
                         std::atomic<bool> const* cancel,
                         std::function<void(std::span<std::string const> lines)> const& text)
{
    Blamer blamer(repository, options, cancel, found);
    return blamer.run(path, text);
}

} // namespace git_client
