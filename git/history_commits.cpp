/*
 * Indexes the whole history walk once, then parses each commit lazily from its raw object-database
 * bytes. The constructor stores the walk order, maps each id to its place, keeps the tips' places
 * and sizes one slot per commit. `at` reads a single commit on demand, while `read_range` reads a
 * block split between two threads, the second on its own repository handle and object database.
 * `read` fills in the id, tree, parents by place, committer time and the case-folded text used for
 * matching.
 */
#include "git/history_commits.h"

#include "base/case_fold.h"
#include "git/snapshot_read.h"
#include "git/snapshot_text.h"
#include "git2/git2.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <thread>

#include <git2/odb.h>
#include <git2/repository.h>

namespace git_client {

namespace {

using OdbObjectPtr = CHandle<git_odb_object, git_odb_object_free>;

// The views point into the raw object's data, so they are valid only while `read` holds that
// object.
struct RawCommit {
    std::string_view tree;
    std::vector<std::string_view> parents;
    std::string_view author;
    std::string_view committer;
    std::string encoding;
    std::string_view message;
};

// Splits a raw commit into its headers and message. Continuation lines (a signature's) are
// skipped.
RawCommit parse_commit(std::string_view data)
{
    RawCommit commit;
    size_t at = 0;
    while (at < data.size()) {
        size_t end = data.find('\n', at);
        if (end == std::string_view::npos)
            end = data.size();
        std::string_view const line = data.substr(at, end - at);
        // When the last line has no newline, `at` lands one past the end; the guard below handles
        // that case.
        at = end + 1;
        // The first empty line ends the headers, so "tree X\nparent Y\n\nmsg" gives the message
        // "msg".
        if (line.empty()) {
            commit.message = at <= data.size() ? data.substr(at) : std::string_view();
            break;
        }
        size_t const space = line.find(' ');
        // Lines starting with a space continue the header before them (a signature's) and are
        // skipped.
        if (space == std::string_view::npos || line[0] == ' ')
            continue;
        std::string_view const key = line.substr(0, space);
        std::string_view const value = line.substr(space + 1);
        if (key == "tree")
            commit.tree = value;
        else if (key == "parent")
            commit.parents.push_back(value);
        else if (key == "author")
            commit.author = value;
        else if (key == "committer")
            commit.committer = value;
        else if (key == "encoding")
            commit.encoding = std::string(value);
    }
    return commit;
}

// "Name <e-mail> 1500000000 +0000": the name, the e-mail and the time.
void split_identity(std::string_view identity, std::string_view& name, std::string_view& email,
                    int64_t* time)
{
    size_t const open = identity.find('<');
    size_t const close = identity.find('>', open == std::string_view::npos ? 0 : open);
    // Without both brackets the whole text is the name; the e-mail and time are left untouched.
    if (open == std::string_view::npos || close == std::string_view::npos) {
        name = identity;
        return;
    }
    name = identity.substr(0, open);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    email = identity.substr(open + 1, close - open - 1);
    if (!time)
        return;
    std::string_view rest = identity.substr(close + 1);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    // This reads the leading digits and stops at the space before the zone, so the zone is
    // ignored. On failure `*time` keeps its value.
    std::from_chars(rest.data(), rest.data() + rest.size(), *time);
}

bool parse_oid(std::string_view hex, git_oid& out)
{
    // Only the first 40 hex digits are used; a shorter value is rejected.
    return hex.size() >= GIT_OID_HEXSZ && git_oid_fromstrn(&out, hex.data(), GIT_OID_HEXSZ) == 0;
}

} // namespace

HistoryCommits::HistoryCommits(git_repository* repository) : m_repository(repository)
{
    // On failure `m_odb` stays null, and every commit `read` later reads counts as unreadable.
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, repository) == 0)
        m_odb.reset(odb);
    else
        git_error_clear();
    std::vector<git_oid> const tips = history_tips(repository);
    (void)walk_history(repository, tips, std::numeric_limits<size_t>::max(), m_order);
    m_places.reserve(m_order.size());
    for (size_t k = 0; k < m_order.size(); ++k)
        m_places.emplace(m_order[k], static_cast<uint32_t>(k));
    // A tip that is missing from the walk gets no place and is dropped.
    for (git_oid const& tip : tips) {
        if (auto found = m_places.find(tip); found != m_places.end())
            m_tips.push_back(found->second);
    }
    m_commits.resize(m_order.size());
}

HistoryCommit const& HistoryCommits::at(size_t index)
{
    if (!m_commits[index].read)
        read(index, m_odb.get());
    return m_commits[index];
}

void HistoryCommits::read_range(size_t begin, size_t end)
{
    // Only `end` is clamped, so `begin` must not be past the size.
    end = std::min(end, m_commits.size());
    if (std::all_of(m_commits.begin() + begin, m_commits.begin() + end,
                    [](HistoryCommit const& commit) { return commit.read; }))
        return;
    // While the second database stays null, opening it is tried again on each call that has work.
    if (!m_second_odb) {
        m_second = open_second_handle(m_repository);
        git_odb* odb = nullptr;
        if (m_second && git_repository_odb(&odb, m_second.get()) == 0)
            m_second_odb.reset(odb);
        else
            git_error_clear();
    }
    // Inflating the objects is most of the work; the two threads take alternate runs of
    // commits, each on its own handle (libgit2 handles are not shared between threads).
    constexpr size_t run = 64;
    auto read_runs = [&](size_t first_run, git_odb* odb) {
        // With a run of 64 from 0, the caller reads 0–63 and 128–191 while the helper reads 64–127
        // and 192–255. Each slot is written by one thread only, and `m_places` is only looked up.
        for (size_t start = begin + first_run * run; start < end; start += 2 * run) {
            for (size_t index = start; index < std::min(end, start + run); ++index) {
                if (!m_commits[index].read)
                    read(index, odb);
            }
        }
    };
    // Without a second database, both sets of runs go on the main handle, one after the other.
    if (!m_second_odb) {
        read_runs(0, m_odb.get());
        read_runs(1, m_odb.get());
        return;
    }
    std::thread second(read_runs, 1, m_second_odb.get());
    read_runs(0, m_odb.get());
    second.join();
}

void HistoryCommits::read(size_t index, git_odb* odb)
{
    HistoryCommit& commit = m_commits[index];
    // Marking the commit read first means a failed read is not tried again.
    commit.read = true;
    commit.id = m_order[index];
    git_odb_object* raw = nullptr;
    if (!odb || git_odb_read(&raw, odb, &commit.id) < 0) {
        git_error_clear();
        // An unreadable commit has no parents; `all_parents` false stops path filters from
        // vouching for it.
        commit.all_parents = false;
        return;
    }
    OdbObjectPtr object(raw);
    std::string_view const data(static_cast<char const*>(git_odb_object_data(raw)),
                                git_odb_object_size(raw));
    RawCommit const parsed = parse_commit(data);
    (void)parse_oid(parsed.tree, commit.tree);
    for (std::string_view parent : parsed.parents) {
        git_oid id;
        // A parent outside the walk is dropped, so `parents.front()` is then not surely the first
        // parent.
        auto found = parse_oid(parent, id) ? m_places.find(id) : m_places.end();
        if (found == m_places.end()) {
            commit.all_parents = false;
            continue;
        }
        commit.parents.push_back(found->second);
    }
    std::string_view name, email, committer_name, committer_email;
    split_identity(parsed.author, name, email, nullptr);
    // The time comes from the committer line, not the author line.
    split_identity(parsed.committer, committer_name, committer_email, &commit.time);
    // Text in a declared legacy encoding is matched as the history shows it: converted.
    char const* encoding = parsed.encoding.empty() ? nullptr : parsed.encoding.c_str();
    auto text = [&](std::string_view bytes) {
        // Text that names_utf8 accepts is folded as it stands; any other declared encoding is
        // decoded first.
        return names_utf8(encoding) ? fold_case(bytes)
                                    : fold_case(decode_commit_text(bytes, encoding));
    };
    commit.text = text(parsed.message);
    commit.text += '\n';
    // The offset marks where the author part starts, so author terms are matched only against the
    // name and e-mail.
    commit.author_at = static_cast<uint32_t>(commit.text.size());
    commit.text += text(name);
    commit.text += '\n';
    commit.text += text(email);
}

} // namespace git_client
