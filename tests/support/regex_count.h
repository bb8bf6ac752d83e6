#pragma once

namespace git_client::testing {

// How many regular expressions libgit2 has compiled in this process so far. Its submodule
// code and some configuration lookups use them, and libgit2 1.5.1 leaks the match data of
// every such lookup, so paths a long session repeats must compile none. Linking this in
// puts a counting wrapper in front of PCRE2's compile function.
int compiled_regular_expressions();

} // namespace git_client::testing
