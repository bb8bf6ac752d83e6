/*
 * Resolves one slash-separated path in many git trees by reading raw tree objects and scanning
 * their entries for each path component in turn. The constructor splits the path once. find then
 * descends from a root, and each depth caches, by tree id, what the rest of the path resolves to
 * there, so trees shared between commits are scanned only once.
 */
#include "git/tree_path_lookup.h"

#include "git2/git2.h"

#include <cstring>

#include <git2/odb.h>

namespace git_client {

namespace {

using OdbObjectPtr = CHandle<git_odb_object, git_odb_object_free>;

constexpr uint32_t tree_mode = 040000;

// The entry called `name` in the raw tree `data`; mode 0 when there is none or the tree is
// malformed. Entries are "<octal mode> <name>\0<20-byte id>".
PathEntry scan_tree(std::string_view data, std::string_view name)
{
    size_t at = 0;
    while (at < data.size()) {
        size_t const space = data.find(' ', at);
        if (space == std::string_view::npos)
            return {};
        size_t const nul = data.find('\0', space + 1);
        if (nul == std::string_view::npos || nul + 1 + GIT_OID_RAWSZ > data.size())
            return {};
        std::string_view const entry_name = data.substr(space + 1, nul - space - 1);
        // Only the matching entry's mode and id are decoded; other entries are stepped over by
        // their length.
        if (entry_name == name) {
            PathEntry found;
            for (size_t k = at; k < space; ++k)
                found.mode = found.mode * 8 + static_cast<uint32_t>(data[k] - '0');
            std::memcpy(found.id.id, data.data() + nul + 1, GIT_OID_RAWSZ);
            return found;
        }
        at = nul + 1 + GIT_OID_RAWSZ;
    }
    return {};
}

} // namespace

TreePathLookup::TreePathLookup(git_odb* odb, std::string_view path) : m_odb(odb)
{
    size_t at = 0;
    // Empty and "." components are dropped, so "/" gives none and "a//b/" gives "a" and "b".
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string_view::npos)
            slash = path.size();
        if (slash > at && path.substr(at, slash - at) != ".")
            m_components.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    m_known.resize(m_components.size());
}

PathEntry TreePathLookup::find(git_oid const& root)
{
    // With no components the answer is the root tree itself, reported with the folder mode.
    if (m_components.empty())
        return PathEntry{tree_mode, root};
    return find_below(0, root);
}

PathEntry TreePathLookup::find_below(size_t depth, git_oid const& tree)
{
    auto& known = m_known[depth];
    if (auto found = known.find(tree); found != known.end())
        return found->second;
    PathEntry entry;
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, m_odb, &tree) == 0) {
        OdbObjectPtr object(raw);
        std::string_view const data(static_cast<char const*>(git_odb_object_data(raw)),
                                    git_odb_object_size(raw));
        if (git_odb_object_type(raw) == GIT_OBJECT_TREE)
            entry = scan_tree(data, m_components[depth]);
    } else {
        git_error_clear();
    }
    // Only a raw mode of exactly 040000 lets the walk go deeper. Any other entry, or no entry,
    // makes the rest of the path absent.
    if (depth + 1 < m_components.size())
        entry = entry.mode == tree_mode ? find_below(depth + 1, entry.id) : PathEntry{};
    // Absent results are cached as well, so an unreadable or missing tree is not read again at
    // this depth.
    known.emplace(tree, entry);
    return entry;
}

} // namespace git_client
