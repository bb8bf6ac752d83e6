#include "git/snapshot_cache_tree.h"

#include "base/c_handle.h"
#include "base/file_io.h"
#include "git2/lookup.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <git2/index.h>
#include <git2/oid.h>
#include <git2/tree.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace git_client {

namespace {

constexpr size_t oid_size = 20;

struct CacheNode {
    std::string name;
    long entry_count = -1; // -1: the directory changed since its tree was cached
    git_oid oid{};
    std::vector<CacheNode> children;
};

uint32_t read_be32(unsigned char const* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Reads one cached directory and, recursively, its subdirectories. False on malformed data.
bool parse_node(std::string_view& data, CacheNode& node, int depth)
{
    if (depth > 4096)
        return false;
    size_t nul = data.find('\0');
    if (nul == std::string_view::npos)
        return false;
    node.name = std::string(data.substr(0, nul));
    data.remove_prefix(nul + 1);
    size_t space = data.find(' ');
    size_t newline = data.find('\n');
    if (space == std::string_view::npos || newline == std::string_view::npos || space > newline)
        return false;
    std::string const count_text(data.substr(0, space));
    std::string const subtree_text(data.substr(space + 1, newline - space - 1));
    char* end = nullptr;
    node.entry_count = std::strtol(count_text.c_str(), &end, 10);
    if (count_text.empty() || *end)
        return false;
    long subtrees = std::strtol(subtree_text.c_str(), &end, 10);
    if (subtree_text.empty() || *end || subtrees < 0)
        return false;
    data.remove_prefix(newline + 1);
    if (node.entry_count >= 0) {
        if (data.size() < oid_size)
            return false;
        git_oid_fromraw(&node.oid, reinterpret_cast<unsigned char const*>(data.data()));
        data.remove_prefix(oid_size);
    }
    node.children.resize(static_cast<size_t>(subtrees));
    for (auto& child : node.children) {
        if (!parse_node(data, child, depth + 1))
            return false;
    }
    return true;
}

// The index file's cached trees; nullopt when the file is not the index libgit2 has loaded
// or holds something this reader does not follow.
std::optional<CacheNode> read_cache_tree(git_index* index)
{
    char const* path = git_index_path(index);
    git_oid const* checksum = git_index_checksum(index);
    std::string file;
    if (!path || !checksum)
        return std::nullopt;
    auto read = read_whole_file(path);
    if (read.is_error())
        return std::nullopt;
    file = read.release_value();
    if (file.size() < 12 + oid_size)
        return std::nullopt;
    auto const* bytes = reinterpret_cast<unsigned char const*>(file.data());
    size_t const end = file.size() - oid_size;
    if (std::memcmp(bytes, "DIRC", 4) != 0 || std::memcmp(bytes + end, checksum->id, oid_size) != 0)
        return std::nullopt;
    uint32_t const version = read_be32(bytes + 4);
    uint32_t const count = read_be32(bytes + 8);
    if (version < 2 || version > 4 || count != git_index_entrycount(index))
        return std::nullopt;

    // Skip the entries to reach the extensions.
    size_t pos = 12;
    for (uint32_t i = 0; i < count; ++i) {
        if (pos + 62 > end)
            return std::nullopt;
        uint16_t const flags = static_cast<uint16_t>((bytes[pos + 60] << 8) | bytes[pos + 61]);
        size_t header = 62;
        if (version >= 3 && (flags & 0x4000))
            header += 2;
        if (version < 4) {
            auto const* nul = static_cast<unsigned char const*>(
                std::memchr(bytes + pos + header, 0, end - pos - header));
            if (!nul)
                return std::nullopt;
            size_t const length = static_cast<size_t>(nul - (bytes + pos));
            pos += (length + 8) & ~size_t(7);
            continue;
        }
        size_t p = pos + header;
        while (p < end && (bytes[p] & 0x80))
            ++p;
        ++p;
        auto const* nul =
            p < end ? static_cast<unsigned char const*>(std::memchr(bytes + p, 0, end - p))
                    : nullptr;
        if (!nul)
            return std::nullopt;
        pos = static_cast<size_t>(nul - bytes) + 1;
    }

    std::optional<CacheNode> root;
    while (pos + 8 <= end) {
        std::string_view const signature(file.data() + pos, 4);
        uint32_t const size = read_be32(bytes + pos + 4);
        pos += 8;
        if (size > end - pos)
            return std::nullopt;
        // A split index keeps its entries elsewhere; its cache describes those.
        if (signature == "link")
            return std::nullopt;
        if (signature == "TREE") {
            std::string_view data(file.data() + pos, size);
            CacheNode node;
            if (!parse_node(data, node, 0) || !node.name.empty())
                return std::nullopt;
            root = std::move(node);
        }
        pos += size;
    }
    return root;
}

// Everything in the index that the cached trees cannot vouch for: intent-to-add entries are
// not part of a cached tree, conflicts and sparse directories are left to the full diff.
bool index_is_plain(git_index* index)
{
    size_t const count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        git_index_entry const* entry = git_index_get_byindex(index, i);
        if (!entry || GIT_INDEX_ENTRY_STAGE(entry) != 0 ||
            (entry->flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS) ||
            (entry->mode & 0170000) == 0040000)
            return false;
    }
    return true;
}

class CandidateWalk {
  public:
    CandidateWalk(git_index* index, git_tree* head)
        : m_index(index), m_head(head), m_count(git_index_entrycount(index))
    {
    }

    bool run(CacheNode const& root)
    {
        visit(m_head, &root, "");
        return m_ok;
    }

    std::vector<std::string>& paths() { return m_paths; }

  private:
    char const* entry_path(size_t i) const
    {
        git_index_entry const* entry = git_index_get_byindex(m_index, i);
        return entry && entry->path ? entry->path : "";
    }

    // The first index position whose path is not below `key` in byte order.
    size_t lower_bound(std::string const& key) const
    {
        size_t low = 0, high = m_count;
        while (low < high) {
            size_t mid = low + (high - low) / 2;
            if (std::strcmp(entry_path(mid), key.c_str()) < 0)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }

    // A directory goes into the list with its trailing "/": libgit2 walks the list in step
    // with its entries, and "a/..." comes after "a-b" and "a.b" while a bare "a" sorts before
    // them, so a bare directory name can be passed over and its files missed.
    void take_whole(std::string const& prefix)
    {
        if (prefix.empty())
            m_ok = false;
        else
            m_paths.push_back(prefix);
    }

    // `prefix` is the directory's path with a trailing "/" ("" for the top).
    void visit(git_tree* head, CacheNode const* node, std::string const& prefix)
    {
        if (!m_ok)
            return;
        if (!head || !node) {
            // New in the index, or nothing cached for it: take the directory whole.
            take_whole(prefix);
            return;
        }
        if (node->entry_count >= 0 && git_oid_equal(&node->oid, git_tree_id(head)))
            return;

        std::unordered_map<std::string_view, CacheNode const*> children;
        children.reserve(node->children.size());
        for (auto const& child : node->children)
            children.emplace(child.name, &child);
        std::unordered_set<std::string> walked; // subdirectories already decided

        size_t const entries = git_tree_entrycount(head);
        for (size_t i = 0; i < entries && m_ok; ++i) {
            git_tree_entry const* entry = git_tree_entry_byindex(head, i);
            std::string const name = git_tree_entry_name(entry);
            if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) {
                m_paths.push_back(prefix + name);
                continue;
            }
            walked.insert(name);
            auto child = children.find(name);
            if (child == children.end()) {
                take_whole(prefix + name + "/");
                continue;
            }
            // An unchanged directory is recognised without reading its tree.
            if (child->second->entry_count >= 0 &&
                git_oid_equal(&child->second->oid, git_tree_entry_id(entry)))
                continue;
            auto subtree = lookup_tree(git_tree_owner(head), *git_tree_entry_id(entry));
            if (subtree.is_error()) {
                m_ok = false;
                return;
            }
            visit(subtree.value().get(), child->second, prefix + name + "/");
        }

        // What the index holds directly here, and directories that HEAD does not have.
        size_t i = lower_bound(prefix);
        while (i < m_count && m_ok) {
            std::string_view path = entry_path(i);
            if (!path.starts_with(prefix))
                break;
            std::string_view rest = path.substr(prefix.size());
            size_t slash = rest.find('/');
            if (slash == std::string_view::npos) {
                m_paths.push_back(std::string(path));
                ++i;
                continue;
            }
            std::string const name(rest.substr(0, slash));
            if (walked.insert(name).second)
                take_whole(prefix + name + "/");
            // Skip the rest of this directory: '0' follows '/' in byte order.
            i = lower_bound(prefix + name + "0");
        }
    }

    git_index* m_index;
    git_tree* m_head;
    size_t m_count;
    std::vector<std::string> m_paths;
    bool m_ok = true;
};

} // namespace

std::optional<std::vector<std::string>> staged_candidate_paths(git_index* index,
                                                               git_tree* head_tree)
{
    // The walk below relies on the index being in byte order, which a case-insensitive one is not.
    if (!index || !head_tree || (git_index_caps(index) & GIT_INDEX_CAPABILITY_IGNORE_CASE) ||
        !index_is_plain(index))
        return std::nullopt;
    std::optional<CacheNode> root = read_cache_tree(index);
    if (!root)
        return std::nullopt;
    CandidateWalk walk(index, head_tree);
    if (!walk.run(*root))
        return std::nullopt;
    auto& paths = walk.paths();
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return std::move(paths);
}

} // namespace git_client
