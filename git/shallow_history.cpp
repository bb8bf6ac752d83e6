#include "git/shallow_history.h"

#include "base/file_io.h"
#include "git2/git2.h"
#include "git2/lookup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <git2.h>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>

namespace git_client {

namespace {

// The shallow file lists a few commits; anything larger than this is not one.
constexpr size_t shallow_file_limit = 64 * 1024 * 1024;

struct OidHash {
    size_t operator()(git_oid const& id) const noexcept
    {
        size_t hash;
        std::memcpy(&hash, id.id, sizeof hash);
        return hash;
    }
};

struct OidEqual {
    bool operator()(git_oid const& a, git_oid const& b) const noexcept
    {
        return git_oid_equal(&a, &b);
    }
};

struct Node {
    git_oid id;
    int64_t time = 0;
    std::vector<git_oid> parent_ids; // none for a commit at the shallow boundary
    std::vector<size_t> parents;     // indices of the parents that are part of the history
    size_t children = 0;             // children not yet emitted
};

} // namespace

std::vector<git_oid> shallow_commits(git_repository* repository)
{
    std::vector<git_oid> commits;
    char const* common = git_repository_commondir(repository);
    if (!common)
        return commits;
    auto content = read_whole_file(std::string(common) + "shallow", shallow_file_limit);
    if (content.is_error())
        return commits;
    std::string_view rest = content.value();
    while (!rest.empty()) {
        size_t const end = rest.find('\n');
        std::string_view const line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        git_oid id;
        if (line.size() == GIT_OID_HEXSZ && git_oid_fromstrn(&id, line.data(), line.size()) == 0)
            commits.push_back(id);
        else
            git_error_clear();
    }
    return commits;
}

std::vector<git_oid> shallow_history(git_repository* repository, std::vector<git_oid> const& tips,
                                     size_t limit)
{
    std::vector<git_oid> const boundary = shallow_commits(repository);
    std::unordered_map<git_oid, char, OidHash, OidEqual> cut;
    for (git_oid const& id : boundary)
        cut.emplace(id, 0);

    // Every commit reachable from the tips, each read once; a sorted walk needs them all to
    // know that no child is still to come.
    std::vector<Node> nodes;
    std::unordered_map<git_oid, size_t, OidHash, OidEqual> index_of;
    std::vector<size_t> pending;
    auto reach = [&](git_oid const& id) -> std::optional<size_t> {
        if (auto found = index_of.find(id); found != index_of.end())
            return found->second;
        auto commit = lookup_commit(repository, id);
        if (commit.is_error())
            return std::nullopt;
        Node node{id, git_commit_time(commit.value().get()), {}, {}, 0};
        if (!cut.contains(id)) {
            unsigned const count = git_commit_parentcount(commit.value().get());
            for (unsigned k = 0; k < count; ++k) {
                if (git_oid const* parent = git_commit_parent_id(commit.value().get(), k))
                    node.parent_ids.push_back(*parent);
            }
        }
        size_t const index = nodes.size();
        nodes.push_back(std::move(node));
        index_of.emplace(id, index);
        pending.push_back(index);
        return index;
    };
    for (git_oid const& tip : tips) {
        auto object = lookup_object(repository, tip, GIT_OBJECT_ANY);
        if (object.is_error())
            continue;
        auto commit = peel_to_commit(object.value().get());
        if (commit.is_error())
            continue;
        (void)reach(*git_commit_id(commit.value().get()));
    }
    while (!pending.empty()) {
        size_t const index = pending.back();
        pending.pop_back();
        std::vector<git_oid> const parent_ids = std::move(nodes[index].parent_ids);
        for (git_oid const& parent_id : parent_ids) {
            auto parent = reach(parent_id);
            if (!parent)
                continue;
            // A parent named twice counts once, as the walk emits it once.
            auto& parents = nodes[index].parents;
            if (std::find(parents.begin(), parents.end(), *parent) == parents.end()) {
                parents.push_back(*parent);
                ++nodes[*parent].children;
            }
        }
    }

    // Commits whose children have all been emitted wait in a queue, newest first; among
    // commits of the same time, the one reached first.
    auto later = [&](size_t a, size_t b) {
        if (nodes[a].time != nodes[b].time)
            return nodes[a].time < nodes[b].time;
        return a > b;
    };
    std::priority_queue<size_t, std::vector<size_t>, decltype(later)> ready(later);
    for (size_t index = 0; index < nodes.size(); ++index) {
        if (nodes[index].children == 0)
            ready.push(index);
    }
    std::vector<git_oid> order;
    while (!ready.empty() && order.size() < limit) {
        size_t const index = ready.top();
        ready.pop();
        order.push_back(nodes[index].id);
        for (size_t parent : nodes[index].parents) {
            if (--nodes[parent].children == 0)
                ready.push(parent);
        }
    }
    return order;
}

} // namespace git_client
