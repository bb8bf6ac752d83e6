#pragma once

#include <string>
#include <string_view>

namespace zarn_ui::launch {

// Who the program is, in the words the runtime uses for it: the runtime has no name of its own
// to give the messages, usage lines and accessibility bus it serves for the program.
struct LaunchIdentity {
    // The command's name: it begins the runtime's messages on standard error and its usage
    // lines, and is the program name the accessibility bus shows. Empty: messages stand bare
    // and the bus keeps the toolkit's default.
    std::string program_name;
    // An environment variable that keeps the window off the accessibility bus when set to
    // anything but "" or "0", as NO_AT_BRIDGE always does. Empty: none.
    std::string accessibility_off_variable;
};

// Prints `message` on standard error as one line, after "PROGRAM: " when the program has a name.
void print_error(LaunchIdentity const& identity, std::string_view message);

} // namespace zarn_ui::launch
