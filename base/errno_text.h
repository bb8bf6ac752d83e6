#pragma once

#include <string>

namespace git_client {

// The C library's description of an errno value ("No such file or directory"); "error N" for a
// value it does not know. Thread-safe.
std::string errno_text(int errno_value);

} // namespace git_client
