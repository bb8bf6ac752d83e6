#pragma once

#include "git2/git2.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <git2/oid.h>
#include <git2/types.h>

namespace git_client {

// The files two trees differ at, as git's recursive tree diff without rename detection lists
// them (`git diff-tree -r --name-only`): each file added, removed or changed in content or
// mode, a file that became a folder as the file and every file of the folder. Reads the raw
// trees, skipping folders whose ids agree. Remembers the last few root trees, so that a
// commit and its child read their shared tree once. Borrows `odb`, which must outlive it.
class TreeChanges {
  public:
    explicit TreeChanges(git_odb* odb);

    // The changed files from `old_tree` (none: the empty tree) to `new_tree`, in the trees'
    // order; none when there are more than `limit`, or when a tree cannot be read.
    std::optional<std::vector<std::string>> changed_files(git_oid const* old_tree,
                                                          git_oid const& new_tree, size_t limit);

  private:
    using OdbObjectPtr = CHandle<git_odb_object, git_odb_object_free>;

    git_odb_object* root(git_oid const& id);

    git_odb* m_odb = nullptr;
    // The root trees read last, newest at the back.
    std::vector<OdbObjectPtr> m_roots;
};

} // namespace git_client
