/*
 * Lays out a window of commits in lanes, row by row from row 0, and records an edge from each
 * commit to each parent inside the window. `lanes` holds, for each lane, the row of the commit it
 * expects next. A commit takes the first lane expecting it, or else a free or new lane. It then
 * frees that lane and reserves lanes for its parents. The first parent inherits the commit's own
 * lane; any other parent takes a free or new lane.
 */
#include "git/graph.h"

#include "git/snapshot.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace git_client {

namespace {

// As the largest size_t, this never equals a real row index.
constexpr size_t free_lane = static_cast<size_t>(-1);

// Lanes hold the row of the commit they expect next, or free_lane.
size_t first_lane_expecting(std::vector<size_t> const& lanes, size_t row)
{
    auto it = std::find(lanes.begin(), lanes.end(), row);
    return it == lanes.end() ? free_lane : static_cast<size_t>(it - lanes.begin());
}

size_t first_free_or_new_lane(std::vector<size_t>& lanes)
{
    // Reusing the lowest free lane before growing keeps the graph narrow.
    size_t lane = first_lane_expecting(lanes, free_lane);
    if (lane != free_lane)
        return lane;
    lanes.push_back(free_lane);
    return lanes.size() - 1;
}

} // namespace

CommitGraph compute_graph(std::vector<CommitEntry>& commits)
{
    // The keys view the commits' own ids; the loop below writes only `lane`, so the views stay
    // valid.
    std::unordered_map<std::string_view, size_t> row_of;
    row_of.reserve(commits.size());
    for (size_t r = 0; r < commits.size(); ++r)
        row_of.emplace(commits[r].id, r);

    CommitGraph graph;
    graph.rows.assign(commits.size(), 0);
    graph.width = 0;
    std::vector<size_t> lanes;

    for (size_t r = 0; r < commits.size(); ++r) {
        size_t lane = first_lane_expecting(lanes, r);
        if (lane == free_lane)
            lane = first_free_or_new_lane(lanes);
        graph.rows[r] = lane;
        commits[r].lane = lane;
        // The lane is freed once its commit arrives; it is reserved again below when a first
        // parent continues in it.
        lanes[lane] = free_lane;

        auto const& parents = commits[r].parents;
        for (size_t k = 0; k < parents.size(); ++k) {
            auto found = row_of.find(parents[k]);
            if (found == row_of.end())
                continue;
            size_t const parent_row = found->second;
            // A lane already expecting the parent is joined rather than doubled: if rows 0 and 1
            // both have parent row 2, row 0 reserves lane 0 for it, and row 1 (lane 1) gets the
            // edge (1,1)->(2,0).
            size_t parent_lane = first_lane_expecting(lanes, parent_row);
            if (parent_lane == free_lane) {
                if (k == 0) {
                    parent_lane = lane;
                    if (lanes.size() < lane + 1)
                        lanes.resize(lane + 1, free_lane);
                } else {
                    parent_lane = first_free_or_new_lane(lanes);
                }
                lanes[parent_lane] = parent_row;
            }
            graph.edges.push_back(GraphEdge{r, lane, parent_row, parent_lane});
        }
        graph.width = std::max(graph.width, lanes.size());
    }
    // An empty window still reports one lane.
    graph.width = std::max<size_t>(graph.width, 1);
    return graph;
}

} // namespace git_client
