#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace git_client::url {

// The sets of bytes that URL components percent-encode. Each set contains the one before it
// (except the fragment set, which only extends the C0 control set).
enum class EncodeSet : uint8_t {
    C0Control,    // C0 controls and every byte above 0x7E
    Fragment,     // C0 control set, space, '"', '<', '>', '`'
    Query,        // C0 control set, space, '"', '#', '<', '>'
    SpecialQuery, // query set and '\''
    Path,         // query set, '?', '^', '`', '{', '}'
    Userinfo,     // path set, '/', ':', ';', '=', '@', '[' to '^', '|'
    Component,    // userinfo set, '$' to '&', '+', ','
};

// Whether `byte` is in `set`.
bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `text` to `output`, writing every byte of the set as "%XX" (uppercase hex). Bytes of
// multi-byte UTF-8 sequences are above 0x7E, so encoding byte by byte matches encoding by code
// point.
void percent_encode_append(std::string& output, std::string_view text, EncodeSet set);

std::string percent_encode(std::string_view text, EncodeSet set);

} // namespace git_client::url
