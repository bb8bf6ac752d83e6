#pragma once

#include <string>
#include <string_view>

namespace git_client {

// `text` (UTF-8) with its letters in lower case, for matching without regard to case: ASCII,
// the Latin letters of Latin-1 and Latin Extended-A, Greek and Cyrillic. Other characters,
// and bytes that are not UTF-8, are kept as they are, so a folded text is as long or shorter.
std::string fold_case(std::string_view text);

} // namespace git_client
