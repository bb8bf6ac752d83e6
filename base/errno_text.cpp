/*
 * Turns an errno value into the C library's description, or into "error N" when the value is
 * unknown.
 */
#include "base/errno_text.h"

#include <cstring>

namespace git_client {

std::string errno_text(int errno_value)
{
    char const* description = ::strerrordesc_np(errno_value);
    return description ? description : "error " + std::to_string(errno_value);
}

} // namespace git_client
