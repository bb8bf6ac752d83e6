#pragma once

#include "git/tree_path_lookup.h"
#include "git2/git2.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <git2/oid.h>
#include <git2/types.h>

namespace git_client {

// What a history search needs of one commit, read once and kept for the searches after it.
struct HistoryCommit {
    git_oid id{};
    git_oid tree{};
    // The parents that are in the walk, by their place in it, in the commit's order.
    std::vector<uint32_t> parents;
    // Whether every parent is in the walk: then the first of `parents` is the first parent.
    bool all_parents = true;
    int64_t time = 0;
    // The message, then the author's name and e-mail, each on its own line, folded to lower
    // case (fold_case); the author starts at `author_at`.
    std::string text;
    uint32_t author_at = 0;
    bool read = false;
};

// The commits of the history walk (snapshot_read.h) in its order, each read on first use by
// parsing the raw object. Borrows `repository`, which must outlive it.
class HistoryCommits {
  public:
    explicit HistoryCommits(git_repository* repository);

    size_t size() const { return m_order.size(); }
    // The walk's starting points, by their place in it.
    std::vector<uint32_t> const& tips() const { return m_tips; }
    git_oid const& id(size_t index) const { return m_order[index]; }
    // The repository's object database; null when it cannot be reached.
    git_odb* odb() const { return m_odb.get(); }
    // The second reader's object database (read_range); null until it is opened or when it
    // cannot be.
    git_odb* second_odb() const { return m_second_odb.get(); }

    // Commit `index`, read now if it has not been; one that cannot be read has no parents, no
    // text and an empty tree id.
    HistoryCommit const& at(size_t index);
    // Commit `index`, which read_range has read: safe to call from several threads at once.
    HistoryCommit const& at_read(size_t index) const { return m_commits[index]; }

    // Reads the commits in [begin, end) that have not been read, sharing the work with a
    // second thread on a handle of its own.
    void read_range(size_t begin, size_t end);

  private:
    void read(size_t index, git_odb* odb);

    git_repository* m_repository = nullptr;
    OdbPtr m_odb;
    // The second reader's own handle and object database, opened on first use.
    RepositoryPtr m_second;
    OdbPtr m_second_odb;
    std::vector<git_oid> m_order;
    std::vector<uint32_t> m_tips;
    std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> m_places;
    std::vector<HistoryCommit> m_commits;
};

} // namespace git_client
