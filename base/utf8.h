#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace git_client {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes the UTF-8 character at `offset` (which must be inside `text`) and returns its byte
// length (at least 1). A byte that does not start a well-formed sequence decodes as U+FFFD of
// length 1, so slicing by the returned lengths always gives back the original bytes.
size_t decode_utf8(std::string_view text, size_t offset, char32_t& out);

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

} // namespace git_client
