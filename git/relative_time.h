#pragma once

#include <cstdint>
#include <string>

namespace git_client {

// The age of a commit as the history shows it: "just now", "5 minutes ago", "1 year ago".
// Times are seconds since 1970-01-01 UTC; a commit in the future is "just now".
std::string relative_time(int64_t now, int64_t commit_time);

} // namespace git_client
