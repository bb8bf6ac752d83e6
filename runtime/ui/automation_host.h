#pragma once

#include "base/result.h"
#include "runtime/actions_automation.h"
#include "runtime/rpc_method_table.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zarn_ui::app {
class Application;
}
namespace zarn_ui::state {
class State;
}

namespace zarn_ui::automation {

using zarn_automation::Json;

// Paints for the automation methods: a frame harness when headless, the window otherwise.
class FrameSource {
  public:
    virtual ~FrameSource() = default;

    // Paints a frame so the semantic nodes show the current state. The window paints on its
    // own before it serves the next request, so it does nothing here.
    virtual void refresh() = 0;
    // Paints `frames` frames; fails where frames are not the caller's to step.
    [[nodiscard]] virtual git_client::Result<void> step(uint64_t frames) = 0;
    // Writes the current frame as PNG.
    [[nodiscard]] virtual git_client::Result<void> write_png(std::filesystem::path const& path) = 0;
};

// The automation methods every application has through the runtime: its resource tree, its
// semantic nodes, frames, and the dispatch of typed operations with their lifecycle reports.
// The program adds its own methods (invoking actions, its view state) on top.
class AutomationHost {
  public:
    AutomationHost(app::Application& application, state::State& state, FrameSource& frames);

    // Adds "resources.list", "nodes.list", "nodes.perform", "frame.render" and "app.step",
    // and has every call see a fresh frame when the state changed since the last one.
    void add_runtime_methods(zarn_automation::MethodTable& table);

    app::Application& application() { return m_application; }
    // The runtime state the frames are painted with; its document is the application's.
    state::State& state() { return m_state; }

    // A method changed what the application shows: the next call paints first.
    void mark_changed() { m_changed = true; }
    bool changed() const { return m_changed; }
    // Paints when something changed since the last frame.
    void refresh_if_changed();

    // Dispatches an operation payload of the given type through the application's hooks.
    // Answers {status: "done"} or {status: "running", lifecycle: ID}; the running operation's
    // reports then go to `notify` as lifecycle notifications. Fails with the application's
    // own text when it refuses.
    [[nodiscard]] git_client::Result<Json>
    invoke_operation(zarn_actions::OperationType operation_type,
                     zarn_actions::EncodedAction const& payload,
                     zarn_automation::Notifier const& notify);

    // Polls every running operation once and sends what it reports. Returns whether any
    // still runs.
    bool poll_lifecycles();
    bool has_running_operations() const { return !m_running.empty(); }

  private:
    struct Running {
        zarn_actions::LifecycleHandle handle{};
        std::string id;
        zarn_automation::Notifier notify;
    };

    app::Application& m_application;
    state::State& m_state;
    FrameSource& m_frames;
    bool m_changed = false;
    uint64_t m_next_lifecycle = 1;
    std::vector<Running> m_running;
};

// Appends the published tree in its automation form, as JSON text:
// {id, kind, label, actions: [{id, label, operation_type, destructive, argument, description}],
// children}. Written directly, since a large repository's tree runs to megabytes.
void append_resource_json(std::string& out, zarn_actions::Resource const& resource);

} // namespace zarn_ui::automation
