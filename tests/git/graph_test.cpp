/*
 * Checks compute_graph against small hand-built windows in which children come before their
 * parents. Each case gives the lane of each row and the edges as child row and lane, then parent
 * row and lane, along with the width. The loop also checks that the lane written back into each
 * commit equals its row's lane.
 */
#include "git/graph.h"
#include "git/snapshot.h"

#include <gtest/gtest.h>

namespace git_client {
namespace {

CommitEntry commit(std::string id, std::vector<std::string> parents)
{
    CommitEntry entry;
    entry.id = std::move(id);
    entry.parents = std::move(parents);
    // Starting every lane at 99 makes the per-row check fail unless compute_graph writes each
    // commit's lane.
    entry.lane = 99;
    return entry;
}

struct GraphCase {
    char const* name;
    std::vector<CommitEntry> commits;
    std::vector<size_t> rows;
    std::vector<GraphEdge> edges;
    size_t width;
};

TEST(ComputeGraph, LanesEdgesAndWidth)
{
    // In merge_of_two_children_of_one_base, m on lane 0 sends x down lane 0 and y to lane 1. y's
    // edge to base then runs from lane 1 back to lane 0, and the width is 2.
    GraphCase const cases[] = {
        {"empty_window", {}, {}, {}, 1},
        {"linear_history",
         {commit("c", {"b"}), commit("b", {"a"}), commit("a", {})},
         {0, 0, 0},
         {{0, 0, 1, 0}, {1, 0, 2, 0}},
         1},
        {"merge_of_two_children_of_one_base",
         {commit("m", {"x", "y"}), commit("x", {"base"}), commit("y", {"base"}),
          commit("base", {})},
         {0, 0, 1, 0},
         {{0, 0, 1, 0}, {0, 0, 2, 1}, {1, 0, 3, 0}, {2, 1, 3, 0}},
         2},
        {"parent_outside_window_has_no_edge",
         {commit("b", {"a"}), commit("a", {"outside"})},
         {0, 0},
         {{0, 0, 1, 0}},
         1},
        {"two_tips_keep_their_lane_counted",
         // "t2" opens a second lane that stays counted after "t2" joins lane 0's line.
         {commit("t1", {"p"}), commit("t2", {"p"}), commit("p", {})},
         {0, 1, 0},
         {{0, 0, 2, 0}, {1, 1, 2, 0}},
         2},
        {"merge_parent_takes_first_free_lane",
         {commit("a", {"b"}), commit("side", {"c"}), commit("b", {"c", "side2"}),
          commit("side2", {"c"}), commit("c", {})},
         {0, 1, 0, 0, 1},
         {{0, 0, 2, 0}, {1, 1, 4, 1}, {2, 0, 4, 1}, {2, 0, 3, 0}, {3, 0, 4, 1}},
         2},
    };
    for (auto const& c : cases) {
        auto commits = c.commits;
        CommitGraph graph = compute_graph(commits);
        EXPECT_EQ(graph.rows, c.rows) << c.name;
        EXPECT_EQ(graph.edges, c.edges) << c.name;
        EXPECT_EQ(graph.width, c.width) << c.name;
        for (size_t r = 0; r < commits.size(); ++r)
            EXPECT_EQ(commits[r].lane, c.rows[r]) << c.name << " row " << r;
    }
}

} // namespace
} // namespace git_client
