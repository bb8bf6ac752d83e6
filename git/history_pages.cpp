#include "git/history_pages.h"

#include "git/commit_graph_cache.h"
#include "git/repository.h"
#include "git/snapshot_read.h"

#include <algorithm>
#include <limits>

namespace git_client {

// The walk is read whole when the pager opens: libgit2 sorts the whole history before it hands
// out the first commit anyway, and holding the ids (20 bytes each) lets skip and skip_past
// move freely without reading a commit.
struct HistoryPager::State {
    RepositoryPtr repository;
    Decorations decorations;
    std::vector<git_oid> order;
    size_t position = 0;
};

HistoryPager::HistoryPager(std::unique_ptr<State> state) : m_state(std::move(state)) {}
HistoryPager::HistoryPager(HistoryPager&&) noexcept = default;
HistoryPager& HistoryPager::operator=(HistoryPager&&) noexcept = default;
HistoryPager::~HistoryPager() = default;

Result<HistoryPager> HistoryPager::open(std::string_view repo_path)
{
    auto state = std::make_unique<State>();
    state->repository = TRY(open_repository(repo_path));
    git_repository* repository = state->repository.get();
    // The cached commit-graph, where there is one, spares the walk parsing every commit.
    (void)attach_commit_graph(repository);
    state->decorations = read_decorations(repository);
    (void)walk_history(repository, history_tips(repository), std::numeric_limits<size_t>::max(),
                       state->order);
    return HistoryPager(std::move(state));
}

void HistoryPager::skip(size_t count)
{
    m_state->position += std::min(count, m_state->order.size() - m_state->position);
}

bool HistoryPager::skip_past(std::string_view id)
{
    git_oid wanted;
    if (id.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&wanted, id.data(), id.size()) < 0)
        return false;
    auto const& order = m_state->order;
    auto found = std::find_if(order.begin(), order.end(),
                              [&](git_oid const& oid) { return git_oid_equal(&oid, &wanted); });
    if (found == order.end())
        return false;
    m_state->position = static_cast<size_t>(found - order.begin()) + 1;
    return true;
}

Result<std::vector<CommitEntry>> HistoryPager::next(size_t count)
{
    auto const& order = m_state->order;
    size_t const begin = m_state->position;
    size_t const end = begin + std::min(count, order.size() - begin);
    std::vector<CommitEntry> page;
    if (!read_commit_entries(m_state->repository.get(),
                             std::span<git_oid const>(order.data() + begin, end - begin),
                             m_state->decorations, page) &&
        page.empty() && end > begin)
        return Error("the history could not be read");
    m_state->position = end;
    return page;
}

bool HistoryPager::at_end() const
{
    return m_state->position >= m_state->order.size();
}

} // namespace git_client
