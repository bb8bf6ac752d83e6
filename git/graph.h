#pragma once

#include <cstddef>
#include <vector>

namespace git_client {

struct CommitEntry;

struct GraphEdge {
    size_t from_row = 0;
    size_t from_lane = 0;
    size_t to_row = 0;
    size_t to_lane = 0;

    bool operator==(GraphEdge const&) const = default;
};

// The lane layout of the history graph: the lane of each row, the lines between a commit
// and its parents inside the window, and the number of lanes (at least 1).
struct CommitGraph {
    std::vector<size_t> rows;
    std::vector<GraphEdge> edges;
    size_t width = 1;

    bool operator==(CommitGraph const&) const = default;
};

// Lays out `commits` (row 0 first) in lanes and writes each commit's lane. Parents outside
// the window get no edge and no lane.
CommitGraph compute_graph(std::vector<CommitEntry>& commits);

} // namespace git_client
