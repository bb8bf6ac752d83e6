#pragma once

#include <cstddef>
#include <string_view>

namespace git_client {

// Unicode character properties the highlighter needs, as Rust's char methods define them:
// alphabetic is the derived Alphabetic property, numeric is the general categories Nd, Nl
// and No, upper case is the derived Uppercase property.
bool is_unicode_alphabetic(char32_t c);
bool is_unicode_numeric(char32_t c);
bool is_unicode_uppercase(char32_t c);
inline bool is_unicode_alphanumeric(char32_t c)
{
    return is_unicode_alphabetic(c) || is_unicode_numeric(c);
}

} // namespace git_client
