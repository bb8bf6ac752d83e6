#pragma once

#include "runtime/ui/atspi_bus_probe.h"
#include "runtime/ui/geometry.h"

#include <functional>
#include <memory>
#include <string>

namespace zarn_ui::app {
class Application;
}
namespace zarn_ui::launch {
struct LaunchIdentity;
}

namespace zarn_ui::a11y {

// Where the window's logical pixels land on the screen: its top-left corner in screen pixels
// and the screen pixels per logical pixel.
struct ScreenPlacement {
    Point origin;
    double scale = 1;
};

// Publishes the application's accessibility tree on the desktop's accessibility bus (AT-SPI,
// through ATK and its bridge), so screen readers and other assistive tools can read and
// operate the window. Everything runs on the main thread: the bridge's D-Bus traffic is
// answered from the event loop through service(), which never waits. While the loop sleeps,
// a thread watches the bus connection and wakes the loop when a request arrives.
class AtspiBridge {
  public:
    // Starts the bridge when an accessibility bus is running; returns null, quietly and
    // without starting one, when there is none (or NO_AT_BRIDGE or the identity's own
    // switch is set). `wake` must wake the event loop from any thread. The bus shows the
    // identity's program name.
    static std::unique_ptr<AtspiBridge> try_start(app::Application& application,
                                                  std::function<ScreenPlacement()> placement,
                                                  std::function<void()> wake,
                                                  launch::LaunchIdentity const& identity);
    ~AtspiBridge();
    AtspiBridge(AtspiBridge const&) = delete;
    AtspiBridge& operator=(AtspiBridge const&) = delete;

    // Answers the requests that have arrived, without waiting for more. Returns whether one of
    // them acted on the application, so a new frame is due.
    bool service();

    // After a painted frame: reads the application's tree again and sends what changed since
    // the last frame as one batch of events (focus, names, states, children).
    void frame_painted(std::string const& window_title);

    // Called right before the event loop sleeps: arranges for `wake` to be called as soon as
    // the bus has something for service(), and returns the longest the loop may sleep in
    // milliseconds before service() is due anyway (-1: no limit; 0: it has work now).
    int prepare_wait();

  private:
    struct Impl;
    explicit AtspiBridge(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace zarn_ui::a11y
