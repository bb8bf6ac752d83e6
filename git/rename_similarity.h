#pragma once

#include <git2/diff.h>

namespace git_client {

// The similarity of two files as `git diff -M` scores it, for libgit2's rename detection: the
// share of the larger file's bytes found again in the other, counted over chunks that end at
// a line break or after 64 bytes (a carriage return before a line break of a text file left
// out). libgit2's own measure scores differently, so the pairs it finds and the "similarity
// index" it prints would not be git's.
git_diff_similarity_metric const* git_rename_metric();

} // namespace git_client
