#pragma once

#include <git2/types.h>
#include <string>
#include <string_view>
#include <vector>

namespace git_client {

// True when nothing but a changed file's two contents can decide how it is compared and
// printed: no ".gitattributes" among the index's paths or among `worktree_names` (every name
// the working-tree pass found that the index does not track, ignored ones included), no
// "info/attributes", no core.attributesFile and no attributes file in libgit2's XDG or
// system folders, and core.autocrlf, core.eol and core.abbrev unset. Then no attribute,
// filter, diff driver or id length applies, and a patch made from the two contents alone
// equals the one libgit2 prints. False whenever something cannot be read.
bool attributes_cannot_apply(git_repository* repository, git_index* index,
                             std::vector<std::string> const& worktree_names);

// True when the last component of `path` (a trailing "/" aside) is ".gitattributes".
bool names_attributes_file(std::string_view path);

} // namespace git_client
