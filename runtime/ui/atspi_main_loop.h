#pragma once

#include <functional>
#include <memory>

namespace zarn_ui {
class ReadinessWatcher;
}

namespace zarn_ui::a11y {

// Runs GLib's default main context, where ATK's bridge does its D-Bus work, from the window's
// event loop and never waits in it. While the loop sleeps, a thread watches the context's
// descriptors and wakes the loop when one is ready.
class MainLoopPump {
  public:
    // `wake` must wake the event loop from any thread.
    explicit MainLoopPump(std::function<void()> wake);
    ~MainLoopPump();
    MainLoopPump(MainLoopPump const&) = delete;
    MainLoopPump& operator=(MainLoopPump const&) = delete;

    // Runs the iterations that have work now, a bounded number of them, without waiting.
    static void dispatch_ready();

    // Called right before the event loop sleeps: arranges for the wake-up as soon as the
    // context has work, and returns the longest the loop may sleep in milliseconds before
    // dispatch_ready() is due anyway (-1: no limit; 0: it has work now).
    int prepare_wait();

  private:
    // Null when no thread could be started: the loop then looks at the bus every few
    // milliseconds instead.
    std::unique_ptr<ReadinessWatcher> m_watcher;
};

} // namespace zarn_ui::a11y
