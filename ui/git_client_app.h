#pragma once

#include "actions/operation_checks.h"
#include "actions/repository_backend.h"
#include "diff/line_selection.h"
#include "git/repository_monitor.h"
#include "git/snapshot.h"
#include "remote/remote_job.h"
#include "runtime/actions_automation.h"
#include "runtime/actions_host.h"
#include "runtime/ui/application.h"
#include "runtime/ui/scene.h"
#include "ui/command.h"
#include "ui/frame_layout.h"
#include "ui/history_jobs.h"
#include "ui/hit_list.h"
#include "ui/view_state.h"
#include "ui/window_options.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarn_ui::persist {
class Store;
}

namespace git_client {

class LiveRefresh;
class HistoryJobs;

// The application's reverse-domain identifier and short name.
inline constexpr std::string_view application_id = "dev.gitclient.GitClient";
inline constexpr std::string_view application_short_name = "Git";

// The one application object the runtime drives: it owns the view state, runs the frame
// hooks (tick, layout, paint, frame request), turns input, semantic-node presses and typed
// operations into commands, and carries the commands out.
class GitClientApp final : public zarn_ui::app::Application,
                           public zarn_actions::AutomationHooks,
                           public RemoteJobHost {
  public:
    // The window on a loaded repository; `repo_path` is its display path, none for the
    // demonstration repository.
    GitClientApp(LoadedSnapshot loaded, std::optional<std::string> repo_path,
                 WindowOptions const& options = WindowOptions::from_environment());
    // The window on a repository opened with its back end (RealRepository::open).
    GitClientApp(LoadedSnapshot loaded, std::unique_ptr<RepositoryBackend> backend,
                 WindowOptions const& options);
    // The no-repository page on an empty snapshot.
    static std::unique_ptr<GitClientApp>
    without_repository(WindowOptions const& options = WindowOptions::from_environment());
    ~GitClientApp() override;

    // Follows changes made outside the window from now on, for this repository and any opened
    // later: each burst of changes becomes one background load, installed at a later tick.
    // `wake` asks the window for a frame from another thread. Nothing happens for the
    // demonstration repository.
    void start_live_refresh(std::function<void()> wake, MonitorOptions options = {});
    // The live refresh of the open repository; null when there is none.
    LiveRefresh const* live_refresh() const { return m_live_refresh.get(); }

    ViewState& state() { return m_state; }
    ViewState const& state() const { return m_state; }
    // The hit rectangles of the last frame.
    HitList const& hits() const { return m_hits; }
    // Where the last frame put the header, the flap and the pane.
    FrameLayout const& frame_layout() const { return m_frame; }

    // Commands: every click, key, node press and typed operation ends in one of these.
    void run_command(Command const& command);
    // The one runner of operations the window asks for: refused while a remote job runs (for
    // repository commands), by the operation's own check, or in the demonstration repository
    // when it needs a real one, with the reason in the status line; else run, and the
    // repository reloaded as the operation says.
    void run_operation(GitClientOperation operation);
    void set_screen(Screen screen);
    void set_focus(Focus focus);
    void toggle_diff_layout();
    void toggle_syntax_highlight();
    // Opens the repository typed into the path input.
    void open_repository();
    // Runs a click at `point` (logical pixels) on `hit`, the element found there (null for
    // none), as the pointer's primary button would.
    void route_click(Hit const* hit, zarn_ui::Point point, bool extend);
    // What a click on an element recorded with `command` does, once it is known to reach it.
    void run_click(Command const& command, bool extend);

    // The application's hooks.
    std::string_view name() const override { return "GitClientApp"; }
    void tick(zarn_ui::state::State& state) override;
    bool layout(zarn_ui::Rect const& rect) override;
    void paint(zarn_ui::scene::Scene& scene) override;
    void headless_paint(zarn_ui::scene::Scene& scene) override;
    bool event(zarn_ui::event::Event const& event) override;
    zarn_ui::a11y::AccessNode accessibility() override;
    std::optional<zarn_ui::Rect> bounds() override;
    std::optional<zarn_ui::Rect> node_bounds(size_t index) override;
    bool perform_node_action(std::string_view node_id,
                             zarn_ui::a11y::ActionRequest const& request) override;
    bool frame_request() override;
    zarn_actions::AutomationHooks* automation() override { return this; }

    // Automation hooks.
    std::optional<zarn_actions::Resource> resources() override;
    std::string_view operation_kind() const override;
    zarn_actions::OperationResult execute_operation(zarn_actions::OperationType operation_type,
                                                    std::string_view kind,
                                                    std::string_view json) override;
    zarn_actions::RemoteStart
    start_remote_operation(zarn_actions::OperationType operation_type, std::string_view kind,
                           std::string_view json,
                           zarn_actions::LifecycleHandle const& handle) override;
    std::optional<zarn_actions::LifecycleReport>
    poll_remote_lifecycle(zarn_actions::LifecycleHandle const& handle) override;
    std::optional<zarn_actions::HostRecord> take_host_record() override;

    // The remote job's host.
    RemoteJob& remote_job() override { return m_state.remote_job; }
    std::optional<std::string> remote_repo_path() const override { return m_state.repo_path; }
    void set_status_message(std::optional<std::string> message) override;
    // A reload that fails keeps the snapshot the window shows and says why in the status line,
    // after any failure already shown there.
    void reload_snapshot() override;

    // Takes what the History screen's background reading brought, and starts what it needs
    // next: the selected commit's changes, the next page when the list nears its end, the
    // filter's search when its text changed. Runs at every tick and after every command.
    void sync_history();
    // Whether the History screen waits for a background read.
    bool history_busy() const;

    // The window's title: "name — Git Client" once a repository is open, else "Git Client".
    std::string window_title() const;
    // Where the title goes whenever it changes; called at once with the current title.
    void set_title_sink(std::function<void(std::string const&)> sink);

    // The operation the worker runs; tests replace it with one that needs no network.
    void set_remote_operation(RemoteOperation operation)
    {
        m_remote_operation = std::move(operation);
    }

  private:
    explicit GitClientApp(WindowOptions const& options);

    void paint_frame(zarn_ui::scene::Scene& scene);
    void paint_screen(zarn_ui::scene::Scene& scene);

    bool handle_key(zarn_ui::event::Event const& event);
    bool handle_pointer(zarn_ui::event::Event const& event);
    void handle_wheel(zarn_ui::event::Event const& event);
    void move_selection(int step);
    // Tab and Shift+Tab: moves the keyboard focus to the next (or previous) published control
    // of the last frame, in the order the frame published them, wrapping at the ends.
    void move_keyboard_focus(bool backwards);
    void update_hover();
    zarn_ui::widget::text_input::TextInput* focused_input();
    void submit_focused_input();

    // Screen commands.
    // The window's intents that become operations: they read what the window shows (the
    // message box, the branch input, the selected file's hunks and picked lines) and hand the
    // operation to run_operation(); an intent with nothing to act on does nothing.
    void commit();
    void create_branch();
    void discard_file(ChangeSelection change);
    // The unstaged or untracked file at `change` a discard acts on; null otherwise.
    FileEntry const* discard_target(ChangeSelection change) const;
    // Hunk `hunk` of the selected file's diff as the window shows it.
    void toggle_hunk(size_t hunk);
    void discard_hunk(size_t hunk);
    // The lines picked in the diff's gutter.
    void pick_line(size_t index, bool extend);
    void drop_picked_lines();
    void stage_picked_lines();
    void discard_picked_lines();
    // The discard key: arms the picked lines' discard, or discards them when it is armed.
    void arm_or_discard_picked_lines();
    void start_remote(RemoteKind kind, std::optional<std::string> remote,
                      std::optional<LifecycleHandle> lifecycle);

    // The runner's steps: the checks' environment, a checked operation run (navigation in the
    // window, repository work in the back end, then the reload it asks for and what the
    // window does after it), and the commit's own aftermath.
    OperationEnvironment operation_environment(std::string const& busy) const;
    void run_checked_operation(CheckedOperation const& checked);
    void navigate(CheckedOperation const& checked);
    void committed();
    // Reloads what an operation touched; a failed reload keeps the shown snapshot and says so.
    void reload_after(OperationOutcome const& outcome);
    // History screen.
    void open_commit_file(size_t index);
    void close_commit_file();
    bool handle_history_key(zarn_ui::event::Event const& event);
    // File screen.
    void show_shown_file(FilePane pane);
    void select_file_history_row(size_t index);
    void open_blame_commit(size_t block);
    void blame_parent(size_t block);
    void sync_file_view();
    void take_file_outcome(HistoryJobs::Outcome& outcome);
    // (Re)starts the History screen's background reading for the open repository.
    void restart_history_jobs();
    void take_history_outcomes();
    void sync_history_filter();

    // After a simulated change of the demonstration repository.
    void reselect_first_change();
    // Dispatches a settings change through the action host, which stores it as automation's
    // would; the next tick reads it back. A refused dispatch is logged and otherwise ignored.
    void dispatch_setting(GitClientAction const& action);

    ViewState m_state;
    HitList m_hits;
    FrameLayout m_frame;
    // The runtime's state document, known from the first tick on.
    std::shared_ptr<zarn_ui::persist::Store> m_document;
    RemoteOperation m_remote_operation = run_remote_operation;
    zarn_actions::ActionHost m_action_host;
    // The repository the window shows: the real one, or the demonstration one (also behind
    // the no-repository page).
    std::unique_ptr<RepositoryBackend> m_backend;
    std::function<void(std::string const&)> m_title_sink;
    // What start_live_refresh() was given, for repositories opened later.
    std::optional<std::function<void()>> m_refresh_wake;
    MonitorOptions m_refresh_options;
    std::unique_ptr<LiveRefresh> m_live_refresh;
    std::unique_ptr<HistoryJobs> m_history_jobs;
    // The history view's drop count the jobs were last told about.
    unsigned m_history_drops_seen = 0;
    // The node id the keyboard focus ring sits on; empty when the focus is in a text input
    // or nowhere. Enter and Space press it.
    std::string m_keyboard_focus;
};

} // namespace git_client
