/*
 * Lists the files at which two git trees differ. It reads their raw objects from the object
 * database and walks both entry lists side by side in git's sort order. Entries parses a raw tree
 * in place, compare_entries decides which side is behind, and Differ descends only into folders
 * whose ids or modes differ, building full paths in one shared prefix string. TreeChanges keeps a
 * small most-recently-used cache of root trees and gives up with no result once the limit is
 * passed or an object is not a readable tree.
 */
#include "git/tree_changes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <git2/errors.h>
#include <git2/odb.h>

namespace git_client {

namespace {

// At most four root trees are kept; reading a fifth drops the one least recently asked for.
constexpr size_t remembered_roots = 4;

constexpr uint32_t type_mask = 0170000;
constexpr uint32_t folder_type = 0040000;
constexpr uint32_t file_type = 0100000;
constexpr uint32_t link_type = 0120000;
constexpr uint32_t gitlink_type = 0160000;

// A mode as git compares it: a file is 100644 or 100755 whatever else its mode says.
uint32_t canonical_mode(uint32_t mode)
{
    // Only the owner's execute bit decides a file's mode, so 100664 becomes 100644 and 100775
    // becomes 100755. Any type other than file, link or folder is treated as a gitlink.
    switch (mode & type_mask) {
    case file_type:
        return file_type | ((mode & 0100) ? 0755 : 0644);
    case link_type:
        return link_type;
    case folder_type:
        return folder_type;
    default:
        return gitlink_type;
    }
}

struct Entry {
    std::string_view name;
    uint32_t mode = 0;
    unsigned char const* id = nullptr;

    bool folder() const { return (mode & type_mask) == folder_type; }
};

// The entries of a raw tree, in order; stops at the first malformed one (`failed` then).
class Entries {
  public:
    // The first entry is parsed here, so current() is valid at once unless done().
    explicit Entries(std::string_view data) : m_data(data) { advance(); }

    bool done() const { return m_done; }
    bool failed() const { return m_failed; }
    Entry const& current() const { return m_current; }

    void advance()
    {
        if (m_at >= m_data.size()) {
            m_done = true;
            return;
        }
        size_t const space = m_data.find(' ', m_at);
        size_t const nul = space == std::string_view::npos ? space : m_data.find('\0', space + 1);
        // A missing space or NUL, or fewer than 20 id bytes after the NUL, ends the walk as
        // failed, so a truncated tree is never read past its end.
        if (nul == std::string_view::npos || nul + 1 + GIT_OID_RAWSZ > m_data.size()) {
            m_done = m_failed = true;
            return;
        }
        uint32_t mode = 0;
        for (size_t k = m_at; k < space; ++k)
            mode = mode * 8 + static_cast<uint32_t>(m_data[k] - '0');
        // The name and id point into m_data and stay valid only while the tree's buffer does.
        m_current = Entry{m_data.substr(space + 1, nul - space - 1), canonical_mode(mode),
                          reinterpret_cast<unsigned char const*>(m_data.data() + nul + 1)};
        m_at = nul + 1 + GIT_OID_RAWSZ;
    }

  private:
    std::string_view m_data;
    size_t m_at = 0;
    Entry m_current;
    bool m_done = false;
    bool m_failed = false;
};

// git's order of tree entries: by name, a folder's name as if it ended in '/'.
int compare_entries(Entry const& a, Entry const& b)
{
    size_t const common = std::min(a.name.size(), b.name.size());
    if (int const cmp = std::memcmp(a.name.data(), b.name.data(), common); cmp != 0)
        return cmp;
    auto next = [&](Entry const& e) -> unsigned char {
        if (e.name.size() > common)
            return static_cast<unsigned char>(e.name[common]);
        // When one name is a prefix of the other, the next character decides, with '/' standing
        // for a folder's end. File "a" ('\0') sorts before file "a.txt" ('.'), which sorts before
        // folder "a" ('/').
        return e.folder() ? '/' : '\0';
    };
    unsigned char const ca = next(a);
    unsigned char const cb = next(b);
    return ca < cb ? -1 : ca > cb ? 1 : 0;
}

// The walk of two trees, adding the changed files below `prefix` to `out`.
class Differ {
  public:
    Differ(git_odb* odb, size_t limit, std::vector<std::string>& out)
        : m_odb(odb), m_limit(limit), m_out(out)
    {
    }

    // False once the limit is passed or a tree cannot be read.
    bool diff(std::string& prefix, std::string_view old_data, std::string_view new_data)
    {
        Entries old_entries(old_data);
        Entries new_entries(new_data);
        // A merge of two sorted lists: the smaller entry is handled alone and advanced, equal
        // names are handled as a pair, and a side that has run out always counts as larger.
        while (!old_entries.done() || !new_entries.done()) {
            int cmp = 0;
            if (old_entries.done())
                cmp = 1;
            else if (new_entries.done())
                cmp = -1;
            else
                cmp = compare_entries(old_entries.current(), new_entries.current());
            bool ok = true;
            if (cmp < 0) {
                ok = one_side(prefix, old_entries.current());
                old_entries.advance();
            } else if (cmp > 0) {
                ok = one_side(prefix, new_entries.current());
                new_entries.advance();
            } else {
                ok = both(prefix, old_entries.current(), new_entries.current());
                old_entries.advance();
                new_entries.advance();
            }
            if (!ok)
                return false;
        }
        return !old_entries.failed() && !new_entries.failed();
    }

  private:
    bool add(std::string const& prefix, std::string_view name)
    {
        // The check comes before the push, so exactly `limit` files succeed. With a limit of 2,
        // the third changed file makes the whole walk return false.
        if (m_out.size() >= m_limit)
            return false;
        m_out.push_back(prefix + std::string(name));
        return true;
    }

    // An entry only one tree has: the file, or every file of the folder.
    bool one_side(std::string& prefix, Entry const& entry)
    {
        if (!entry.folder())
            return add(prefix, entry.name);
        // A lone folder from either side is passed as the new tree so that all its files get
        // listed. Only names are collected, so the side it came from makes no difference.
        return below(prefix, entry, nullptr, &entry);
    }

    bool both(std::string& prefix, Entry const& old_entry, Entry const& new_entry)
    {
        bool const same_id = std::memcmp(old_entry.id, new_entry.id, GIT_OID_RAWSZ) == 0;
        // Equal ids and modes mean identical content, so a matching folder is skipped without
        // being read.
        if (same_id && old_entry.mode == new_entry.mode)
            return true;
        if (!new_entry.folder())
            return add(prefix, new_entry.name);
        return below(prefix, new_entry, &old_entry, &new_entry);
    }

    bool below(std::string& prefix, Entry const& named, Entry const* old_entry,
               Entry const* new_entry)
    {
        OdbObjectPtr old_tree;
        OdbObjectPtr new_tree;
        if ((old_entry && !read(*old_entry, old_tree)) ||
            (new_entry && !read(*new_entry, new_tree)))
            return false;
        // The one prefix string is extended for the subtree and cut back afterwards. For example,
        // "src/" becomes "src/lib/" while lib is walked and is "src/" again for the next sibling.
        size_t const length = prefix.size();
        prefix.append(named.name);
        prefix.push_back('/');
        bool const ok = diff(prefix, data_of(old_tree), data_of(new_tree));
        prefix.resize(length);
        return ok;
    }

    using OdbObjectPtr = CHandle<git_odb_object, git_odb_object_free>;

    bool read(Entry const& entry, OdbObjectPtr& out)
    {
        git_oid id;
        std::memcpy(id.id, entry.id, GIT_OID_RAWSZ);
        git_odb_object* raw = nullptr;
        if (git_odb_read(&raw, m_odb, &id) < 0) {
            git_error_clear();
            return false;
        }
        // The handle takes the object before the type check, so an object that is not a tree is
        // still freed, and the read fails.
        out.reset(raw);
        return git_odb_object_type(raw) == GIT_OBJECT_TREE;
    }

    static std::string_view data_of(OdbObjectPtr const& object)
    {
        if (!object)
            return {};
        return {static_cast<char const*>(git_odb_object_data(object.get())),
                git_odb_object_size(object.get())};
    }

    git_odb* m_odb;
    size_t m_limit;
    std::vector<std::string>& m_out;
};

std::string_view data_of(git_odb_object* object)
{
    return {static_cast<char const*>(git_odb_object_data(object)), git_odb_object_size(object)};
}

} // namespace

TreeChanges::TreeChanges(git_odb* odb) : m_odb(odb) {}

git_odb_object* TreeChanges::root(git_oid const& id)
{
    // This is a linear search over at most four cached roots. The pointer returned stays owned by
    // m_roots.
    for (size_t k = 0; k < m_roots.size(); ++k) {
        if (git_oid_equal(git_odb_object_id(m_roots[k].get()), &id)) {
            // Keep the newest at the back.
            std::rotate(m_roots.begin() + k, m_roots.begin() + k + 1, m_roots.end());
            return m_roots.back().get();
        }
    }
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, m_odb, &id) < 0) {
        git_error_clear();
        return nullptr;
    }
    OdbObjectPtr object(raw);
    if (git_odb_object_type(raw) != GIT_OBJECT_TREE)
        return nullptr;
    // When four roots are cached, the front one (least recently used) is dropped before the new
    // one is appended.
    if (m_roots.size() >= remembered_roots)
        m_roots.erase(m_roots.begin());
    m_roots.push_back(std::move(object));
    return raw;
}

std::optional<std::vector<std::string>>
TreeChanges::changed_files(git_oid const* old_tree, git_oid const& new_tree, size_t limit)
{
    std::string_view old_data;
    if (old_tree) {
        git_odb_object* old_root = root(*old_tree);
        if (!old_root)
            return std::nullopt;
        old_data = data_of(old_root);
    }
    // Reading the new root may push the old one out of the remembered ones: hold it.
    OdbObjectPtr held_old;
    if (old_tree) {
        git_odb_object* copy = nullptr;
        // root() leaves the tree it just returned at the back, so this duplicates the old root's
        // object and keeps old_data's buffer alive through the walk.
        if (git_odb_object_dup(&copy, m_roots.back().get()) < 0)
            return std::nullopt;
        held_old.reset(copy);
    }
    git_odb_object* new_root = root(new_tree);
    if (!new_root)
        return std::nullopt;
    std::vector<std::string> changed;
    std::string prefix;
    // An unreadable tree and more than `limit` changed files both end in nullopt.
    if (!Differ(m_odb, limit, changed).diff(prefix, old_data, data_of(new_root)))
        return std::nullopt;
    return changed;
}

} // namespace git_client
