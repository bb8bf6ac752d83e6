#pragma once

namespace zarn_automation {
class MethodTable;
}
namespace zarn_ui::automation {
class AutomationHost;
}

namespace git_client {

// Adds the program's own automation methods to those of the runtime: "actions.invoke" (an
// action of the published resource tree, through the same dispatch as the window's) and
// "view.state" (what the window shows).
void add_automation_methods(zarn_automation::MethodTable& table,
                            zarn_ui::automation::AutomationHost& host);

} // namespace git_client
