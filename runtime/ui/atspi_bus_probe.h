#pragma once

namespace zarn_ui::a11y {

// Whether an accessibility bus runs for this session: its address is in the environment, or
// the session bus has a live owner of "org.a11y.Bus". Never starts the bus itself and never
// waits long: false when there is no session bus.
bool accessibility_bus_present();

} // namespace zarn_ui::a11y
