#pragma once

#include <string>
#include <string_view>

namespace git_client {

// A text from a commit as UTF-8. `encoding` is the commit's declared encoding (its "encoding"
// header), or null for UTF-8. Bytes that do not decode become U+FFFD; an encoding that the
// system does not know is read as UTF-8.
// True when a commit's declared encoding (null or empty: none) means UTF-8.
bool names_utf8(char const* encoding);

std::string decode_commit_text(std::string_view bytes, char const* encoding);

} // namespace git_client
