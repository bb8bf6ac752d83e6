#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <git2/oid.h>
#include <git2/types.h>

namespace git_client {

// What a path names in a tree: its mode and id, or mode 0 when the tree has no such path.
struct PathEntry {
    uint32_t mode = 0;
    git_oid id{};

    bool operator==(PathEntry const& other) const
    {
        return mode == other.mode && (mode == 0 || git_oid_equal(&id, &other.id));
    }
};

struct OidHash {
    size_t operator()(git_oid const& oid) const
    {
        size_t hash = 0;
        static_assert(sizeof hash <= sizeof oid.id);
        __builtin_memcpy(&hash, oid.id, sizeof hash);
        return hash;
    }
};

struct OidEqual {
    bool operator()(git_oid const& a, git_oid const& b) const { return git_oid_equal(&a, &b); }
};

// Finds one path (a file or a folder) in many trees of a repository, as a history search asks
// for it in every commit. Each tree is read raw and its entries scanned in place, and what a
// subtree holds at the path is remembered by the subtree's id, so that commits sharing a folder
// read it once. Borrows `odb`, which must outlive it.
class TreePathLookup {
  public:
    TreePathLookup(git_odb* odb, std::string_view path);

    // The entry at the path in the tree `root`. A tree that cannot be read counts as empty.
    PathEntry find(git_oid const& root);

    // Whether the path has no component ("", "/"): then it names the whole tree.
    bool names_root() const { return m_components.empty(); }

    // The path's components ("a/./b/" has "a" and "b").
    std::vector<std::string> const& components() const { return m_components; }

  private:
    PathEntry find_below(size_t depth, git_oid const& tree);

    git_odb* m_odb = nullptr;
    std::vector<std::string> m_components;
    // For each depth, what the rest of the path names in a tree met at that depth.
    std::vector<std::unordered_map<git_oid, PathEntry, OidHash, OidEqual>> m_known;
};

} // namespace git_client
