/*
 * Writes runtime errors to standard error as one line, prefixed with the program's name when it
 * has one.
 */
#include "runtime/ui/launch_identity.h"

#include <cstdio>

namespace zarn_ui::launch {

void print_error(LaunchIdentity const& identity, std::string_view message)
{
    std::string line;
    if (!identity.program_name.empty())
        line = identity.program_name + ": ";
    line.append(message);
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

} // namespace zarn_ui::launch
