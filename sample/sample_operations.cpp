/*
 * Simulates staging, unstaging, committing, pulling and pushing on a RepositorySnapshot held in
 * memory, so the demonstration repository reacts like a real one. Entries move between the staged,
 * unstaged and untracked vectors through a list lookup and small marker functions that rewrite
 * each entry's area and kind. Commits are put at the front of the newest-first history, and the
 * graph is then recomputed. Moving an entry shifts the indices of the entries after it, so callers
 * pick a selection again with first_change_selection after each change.
 */
#include "sample/sample_operations.h"

#include "base/text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>

namespace git_client {

namespace {

// Maps an area to its vector in the snapshot. An area value outside the three cases yields null,
// which sample_stage_file treats as a missing entry.
std::vector<FileEntry>* list_of(RepositorySnapshot& snapshot, ChangeArea list)
{
    switch (list) {
    case ChangeArea::Staged:
        return &snapshot.staged;
    case ChangeArea::Unstaged:
        return &snapshot.unstaged;
    case ChangeArea::Untracked:
        return &snapshot.untracked;
    }
    return nullptr;
}

// Moves every entry of `from` to the end of `to`, adjusted by `adjust`.
template<typename Adjust>
void move_all(std::vector<FileEntry>& from, std::vector<FileEntry>& to, Adjust adjust)
{
    // Entries are moved rather than copied, so the loop leaves moved-from entries behind in
    // `from`. The clear afterwards empties it, so nothing is left to be moved or counted twice.
    for (auto& entry : from) {
        adjust(entry);
        to.push_back(std::move(entry));
    }
    from.clear();
}

void mark_staged(FileEntry& entry)
{
    entry.area = ChangeArea::Staged;
}

void mark_staged_as_added(FileEntry& entry)
{
    entry.area = ChangeArea::Staged;
    entry.kind = ChangeKind::Added;
}

void mark_unstaged(FileEntry& entry)
{
    entry.area = ChangeArea::Unstaged;
}

// Returns the first branch flagged as current, or null when no branch is flagged. In that case
// pull and push change nothing.
BranchEntry* current_branch(RepositorySnapshot& snapshot)
{
    auto it = std::find_if(snapshot.branches.begin(), snapshot.branches.end(),
                           [](BranchEntry const& branch) { return branch.is_current; });
    return it == snapshot.branches.end() ? nullptr : &*it;
}

} // namespace

std::optional<ChangeSelection> first_change_selection(RepositorySnapshot const& snapshot)
{
    if (!snapshot.staged.empty())
        return ChangeSelection{ChangeArea::Staged, 0};
    if (!snapshot.unstaged.empty())
        return ChangeSelection{ChangeArea::Unstaged, 0};
    if (!snapshot.untracked.empty())
        return ChangeSelection{ChangeArea::Untracked, 0};
    return std::nullopt;
}

bool sample_stage_file(RepositorySnapshot& snapshot, ChangeSelection file)
{
    std::vector<FileEntry>* from = list_of(snapshot, file.list);
    if (!from || file.index >= from->size())
        return false;
    // The entry is taken out before its old slot is erased, so the later entries in that list
    // shift down by one. With three entries, removing index 1 makes the old index 2 the new index
    // 1.
    FileEntry entry = std::move((*from)[file.index]);
    from->erase(from->begin() + static_cast<std::ptrdiff_t>(file.index));
    // Staging acts as a toggle here: a staged entry goes back to the unstaged list, while an
    // untracked entry also becomes Added.
    switch (file.list) {
    case ChangeArea::Staged:
        mark_unstaged(entry);
        snapshot.unstaged.push_back(std::move(entry));
        break;
    case ChangeArea::Unstaged:
        mark_staged(entry);
        snapshot.staged.push_back(std::move(entry));
        break;
    case ChangeArea::Untracked:
        mark_staged_as_added(entry);
        snapshot.staged.push_back(std::move(entry));
        break;
    }
    return true;
}

void sample_stage_all(RepositorySnapshot& snapshot)
{
    move_all(snapshot.unstaged, snapshot.staged, mark_staged);
    move_all(snapshot.untracked, snapshot.staged, mark_staged_as_added);
}

void sample_unstage_all(RepositorySnapshot& snapshot)
{
    move_all(snapshot.staged, snapshot.unstaged, mark_unstaged);
}

std::string sample_commit_id(size_t commit_count)
{
    // For example, 8 existing commits give 8 × 503 + 2576 = 6600, printed as 00019c8. The zero
    // padding keeps every id at least seven digits long.
    uint64_t const value = static_cast<uint64_t>(commit_count) * 503 + 2576;
    char text[24];
    std::snprintf(text, sizeof text, "%07" PRIx64, value);
    return text;
}

std::optional<CommitGraph> sample_commit(RepositorySnapshot& snapshot, std::string_view message,
                                         int64_t now)
{
    // A message of only spaces or line breaks counts as blank because it is checked after
    // trimming. The summary itself is left untrimmed.
    if (snapshot.staged.empty() || trim_ascii_space(message).empty())
        return std::nullopt;

    size_t const line_end = message.find('\n');
    CommitEntry commit;
    commit.id = sample_commit_id(snapshot.commits.size());
    commit.summary = std::string(message.substr(0, line_end));
    if (line_end != std::string_view::npos)
        commit.body = std::string(trim_ascii_space(message.substr(line_end + 1)));
    commit.author_name = snapshot.user_name;
    commit.author_email = snapshot.user_email;
    commit.time = now;
    commit.relative_time = "just now";
    commit.refs = {{"HEAD", RefKind::Head}, {snapshot.head, RefKind::Branch}};
    // The clear is needed after the move because a moved-from vector is only guaranteed to be
    // valid, not empty.
    commit.files = std::move(snapshot.staged);
    snapshot.staged.clear();

    // The front of commits is the newest commit. Its HEAD label and the label named like the
    // current branch are dropped, so only the new commit carries them. When there is no earlier
    // commit, the new one has no parent.
    if (!snapshot.commits.empty()) {
        CommitEntry& previous = snapshot.commits.front();
        commit.parents = {previous.id};
        std::erase_if(previous.refs, [&](RefLabel const& ref) {
            return ref.kind == RefKind::Head || ref.name == snapshot.head;
        });
    }
    snapshot.commits.insert(snapshot.commits.begin(), std::move(commit));

    CommitGraph graph = compute_graph(snapshot.commits);
    snapshot.graph_width = graph.width;
    return graph;
}

void sample_pull(RepositorySnapshot& snapshot)
{
    if (BranchEntry* branch = current_branch(snapshot))
        branch->behind = 0;
}

void sample_push(RepositorySnapshot& snapshot)
{
    if (BranchEntry* branch = current_branch(snapshot))
        branch->ahead = 0;
}

} // namespace git_client
