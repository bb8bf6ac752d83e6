#pragma once

#include <string>
#include <string_view>

namespace git_client {

// `text` inside POSIX shell single quotes, so a shell reads it back as one word, byte for
// byte: a single quote in it is written as '\''.
inline std::string shell_single_quoted(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

} // namespace git_client
