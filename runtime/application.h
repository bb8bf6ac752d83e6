#pragma once

namespace zarn_ui::app {

class App;

// The application object the runtime drives: it ticks, lays out, paints and handles input
// through the hooks of this interface. Every hook has a default that does nothing.
class Application {
public:
    virtual ~Application() = default;
};

} // namespace zarn_ui::app
