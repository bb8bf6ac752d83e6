/*
 * Implements the application object: construction on a demonstration, real or absent repository,
 * the frame hooks, the accessibility tree and all input handling. Each paint clears and refills
 * the hit list, and the key, pointer, wheel and node-action handlers that run between frames look
 * up what the last frame recorded there. Input ends in run_click or run_command; run_click first
 * disarms a pending discard and forgets the picked lines unless the click is on them. tick pulls
 * in the settings document, remote-job results, live-refresh snapshots and the History screen's
 * background reads.
 */
#include "ui/git_client_app.h"

#include "actions/demo_repository.h"
#include "actions/payload.h"
#include "actions/real_repository.h"
#include "actions/settings_dispatch.h"
#include "git/live_refresh.h"
#include "runtime/i18n.h"
#include "runtime/persist.h"
#include "runtime/state.h"
#include "runtime/ui/event.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/theme.h"
#include "ui/branches_screen.h"
#include "ui/changes_screen.h"
#include "ui/commit_details.h"
#include "ui/diff_view.h"
#include "ui/draw.h"
#include "ui/flap.h"
#include "ui/header.h"
#include "ui/history_jobs.h"
#include "ui/history_screen.h"
#include "ui/line_picking.h"
#include "ui/no_repository_page.h"
#include "ui/paint_context.h"
#include "ui/screen_table.h"
#include "ui/text_input_table.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace git_client {

using zarn_ui::Point;
using zarn_ui::Rect;
using zarn_ui::a11y::AccessNode;
using zarn_ui::a11y::ActionRequest;
using zarn_ui::a11y::Role;
using zarn_ui::event::Event;
using zarn_ui::event::Key;
using zarn_ui::event::PointerButton;
using zarn_ui::widget::text_input::TextInput;

// Every window starts on a demonstration back end; the public constructors replace it when there
// is a repository.
GitClientApp::GitClientApp(WindowOptions const& options)
    : m_backend(std::make_unique<DemoRepository>())
{
    m_state.screen = options.screen;
    m_state.settings = SettingsSync::starting(options.split);
    m_state.flap_override = options.flap_open;
    m_state.last_frame = zarn_ui::scene::Clock::now();
    m_action_host.set_handler(std::string(action_kind),
                              [this](zarn_actions::EncodedAction const& action) -> Result<void> {
                                  // m_document is set only in tick, so a settings action
                                  // dispatched before the first tick is refused with this error.
                                  if (!m_document)
                                      return Error("the settings are not open yet");
                                  return apply_encoded_settings_action(*m_document, action);
                              });
}

GitClientApp::GitClientApp(LoadedSnapshot loaded, std::optional<std::string> repo_path,
                           WindowOptions const& options)
    : GitClientApp(options)
{
    // Without a path the demonstration back end set by the delegating constructor stays in place.
    if (repo_path)
        m_backend = std::make_unique<RealRepository>(*repo_path);
    m_state.repo_path = std::move(repo_path);
    install_snapshot(m_state, std::move(loaded));
    restart_history_jobs();
}

GitClientApp::GitClientApp(LoadedSnapshot loaded, std::unique_ptr<RepositoryBackend> backend,
                           WindowOptions const& options)
    : GitClientApp(options)
{
    m_backend = std::move(backend);
    m_state.repo_path = m_backend->path();
    install_snapshot(m_state, std::move(loaded));
    restart_history_jobs();
}

std::unique_ptr<GitClientApp> GitClientApp::without_repository(WindowOptions const& options)
{
    // The options-only constructor is private, which std::make_unique cannot reach, hence the
    // plain new.
    std::unique_ptr<GitClientApp> app(new GitClientApp(options));
    app->m_state.no_repository = true;
    return app;
}

GitClientApp::~GitClientApp() = default;

void GitClientApp::start_live_refresh(std::function<void()> wake, MonitorOptions options)
{
    m_refresh_wake = std::move(wake);
    m_refresh_options = options;
    // The old refresh is dropped before the checks below, so a window without a real repository
    // ends up with none.
    m_live_refresh.reset();
    // The History screen's reading wakes the window the same way.
    restart_history_jobs();
    if (!m_state.repo_path || m_state.no_repository)
        return;
    // A back end that offers no snapshot source gets no live refresh.
    if (auto source = m_backend->snapshot_source())
        m_live_refresh = LiveRefresh::start(std::move(source), m_refresh_options, *m_refresh_wake);
}

// Frame hooks.

void GitClientApp::tick(zarn_ui::state::State& state)
{
    // Taken again on every tick; until the first one m_document is null and settings actions are
    // refused.
    m_document = state.shared_document();
    poll_remote_worker(*this);
    m_state.settings.tick(state.document());
    // Local operations run on this thread between ticks, so only a remote job can be writing.
    if (m_live_refresh) {
        // Live refresh is told whether a remote job runs, since that job is the only possible
        // writer here; a snapshot it hands back is installed keeping the current view.
        if (auto loaded = m_live_refresh->tick(m_state.remote_job.is_running()))
            install_snapshot_keeping_view(m_state, std::move(*loaded));
    }
    // History is synced last, after any new snapshot is in place.
    sync_history();
}

bool GitClientApp::layout(Rect const& rect)
{
    // Returns true when the rectangle or the wide mode changed; e.g. narrowing from 800 to 700
    // pixels on a screen with a flap crosses wide_min_width (760) and flips wide to false.
    bool const wide = is_wide(rect.width(), m_state.screen);
    bool const changed = rect != m_state.content_rect || wide != m_state.wide;
    m_state.content_rect = rect;
    m_state.wide = wide;
    return changed;
}

void GitClientApp::paint(zarn_ui::scene::Scene& scene)
{
    paint_frame(scene);
    // The keyboard focus ring, above everything the frame drew.
    if (Hit const* focused =
            m_keyboard_focus.empty() ? nullptr : m_hits.find_node(m_keyboard_focus))
        scene.stroke_rounded_rect(focused->rect.inset(-2, -2), 6, scene.theme().colors.accent, 2);
}

void GitClientApp::headless_paint(zarn_ui::scene::Scene& scene)
{
    // Headless frames paint the same frame without the keyboard focus ring.
    paint_frame(scene);
}

void GitClientApp::paint_frame(zarn_ui::scene::Scene& scene)
{
    // The hit list is rebuilt from nothing on each paint; the input handlers between frames read
    // these hits.
    m_hits.clear();
    PaintContext paint{scene, m_state, m_hits};
    Rect const content = m_state.content_rect;
    scene.fill_rect(content, scene.theme().colors.window_background);
    if (m_state.no_repository) {
        // The no-repository page gets an empty layout, so the flap contains no point for the wheel
        // handler.
        m_frame = {};
        paint_no_repository_page(paint, content);
        return;
    }

    // The flap is stepped before the layout, so this frame is laid out and painted at the flap's
    // new opening; reveal() and slide() become the layout's flap_fraction and flap_slide.
    step_flap(m_state, scene.now(), scene.mode());
    double const header_height = paint_header(paint, content);
    // The header's height is known only after painting it, so the layout is computed after the
    // header and before the screen.
    m_frame = compute_frame_layout(content, header_height, m_state.screen, m_state.flap.reveal(),
                                   m_state.flap.slide());
    paint_screen(scene);

    if (m_frame.flap_slides) {
        // The toggle stays above the flap and the dimmed content.
        if (auto const* toggle = m_hits.find_command(CommandId::ToggleNavigation))
            paint_navigation_toggle(paint, toggle->rect, flap_target(m_state));
    }
}

void GitClientApp::paint_screen(zarn_ui::scene::Scene& scene)
{
    PaintContext paint{scene, m_state, m_hits};
    auto& metrics = m_state.metrics;
    Rect const& pane = m_frame.pane;
    Rect const& flap = m_frame.flap;

    // Paints a screen's flap content clipped to the flap; nothing happens while the flap rectangle
    // is empty, as for a closed sliding flap or a screen without a flap.
    auto paint_flap = [&](auto painter) {
        if (flap.is_empty())
            return;
        // paint_flap_dim draws only for a sliding flap, darkening the pane that was painted before
        // it.
        paint_flap_dim(paint, m_frame);
        if (m_frame.flap_slides) {
            // A sliding flap hides the content beneath it, and so do its clicks.
            scene.fill_rect(flap, scene.theme().colors.window_background);
            m_hits.add(flap, Command::simple(CommandId::Nothing));
        }
        scene.push_clip(flap);
        painter(paint, flap);
        scene.pop_clip();
    };

    ScreenEntry const& entry = screen_entry(m_state.screen);
    // The pane is painted first so that a sliding flap and its dimming land on top of it.
    scene.push_clip(pane);
    entry.paint_pane(paint, pane);
    scene.pop_clip();
    // A screen that names a metrics member gets the flap's height written into it on each frame.
    if (entry.flap_height)
        metrics.*entry.flap_height = flap.height();
    if (entry.paint_flap)
        paint_flap(entry.paint_flap);
}

// Keeps frames coming while something changes without input: a moving flap, a remote job whose
// result has not arrived, History reads in progress, or a text input that asks for one.
bool GitClientApp::frame_request()
{
    // The flap's motion is ignored on the no-repository page, where paint_frame never steps it.
    if (flap_moving(m_state) && !m_state.no_repository)
        return true;
    if (m_state.remote_job.is_running() && !m_state.remote_job.running->result)
        return true;
    if (history_busy())
        return true;
    auto const now = zarn_ui::scene::Clock::now();
    for (TextInputEntry const& entry : text_input_table()) {
        if ((m_state.*entry.input).wants_frame(now))
            return true;
    }
    return false;
}

std::optional<Rect> GitClientApp::bounds()
{
    return m_state.content_rect;
}

// Semantic nodes.

namespace {

// Maps a semantic node id to the view state's text input bound to it through the text input table;
// null for any other node.
TextInput const* input_for_node(ViewState const& state, std::string_view node_id)
{
    TextInputEntry const* entry = text_input_for_node(node_id);
    return entry ? &(state.*entry->input) : nullptr;
}

} // namespace

AccessNode GitClientApp::accessibility()
{
    std::string description = "Repository changes, history, branches and remotes";
    if (m_state.remote_job.is_running())
        description = zarn_ui::i18n::I18nManager::lookup("git-remote-running");
    else if (m_state.no_repository)
        description = "Open a repository";

    // One child per published hit node, in the last frame's order; a text input reports its own
    // value, focus and selection, and any other node is focused when the keyboard ring is on it.
    std::vector<AccessNode> children;
    for (Hit const* hit : m_hits.nodes()) {
        auto const& node = *hit->node;
        AccessNode child(node.role, node.id, node.label);
        if (TextInput const* input = input_for_node(m_state, node.id)) {
            AccessNode own = input->accessibility();
            child.value = own.value;
            child.focused = own.focused;
            child.text_selection = own.text_selection;
        } else {
            child.focused = node.id == m_keyboard_focus;
        }
        children.push_back(std::move(child).with_rect(hit->rect).with_selected(node.selected));
    }
    return AccessNode(Role::Window, "git_client", "Git Client")
        .with_description(std::move(description))
        .with_rect(m_state.content_rect)
        .with_children(std::move(children));
}

std::optional<Rect> GitClientApp::node_bounds(size_t index)
{
    // The index counts nodes in the order accessibility() published them from the same hit list.
    auto nodes = m_hits.nodes();
    if (index >= nodes.size())
        return std::nullopt;
    return nodes[index]->rect;
}

bool GitClientApp::perform_node_action(std::string_view node_id, ActionRequest const& request)
{
    // Text input nodes act only while the last frame published them: Press and Focus move the text
    // focus there, Blur clears it, and editing actions go to the input itself.
    if (TextInputEntry const* entry = text_input_for_node(node_id)) {
        if (!m_hits.find_node(node_id))
            return false;
        switch (request.kind) {
        case ActionRequest::Kind::Press:
        case ActionRequest::Kind::Focus:
            set_focus(entry->focus);
            return true;
        case ActionRequest::Kind::Blur:
            set_focus(Focus::NoFocus);
            return true;
        case ActionRequest::Kind::SetValue:
        case ActionRequest::Kind::ReplaceSelectedText:
        case ActionRequest::Kind::SetSelection:
        case ActionRequest::Kind::SelectAll:
            break;
        }
        return (m_state.*entry->input).perform_action(request);
    }

    if (request.kind != ActionRequest::Kind::Press)
        return false;
    // Handled before the hit lookup, so the open-repository control works by its id on the
    // no-repository page even without a hit.
    if (node_id == "git.open-repository" && m_state.no_repository) {
        open_repository();
        return true;
    }
    Hit const* hit = m_hits.find_node(node_id);
    if (!hit)
        return false;
    // A press is a click on the node itself, wherever it lies on the screen.
    Command const command = hit->command;
    // On the no-repository page a press only moves the text focus; no command runs.
    if (m_state.no_repository) {
        if (TextInputEntry const* entry = text_input_for_command(command.id))
            set_focus(entry->focus);
        else
            set_focus(Focus::NoFocus);
        return true;
    }
    // Any other press takes the text focus away and then runs as an unextended click.
    set_focus(Focus::NoFocus);
    run_click(command, false);
    return true;
}

// Input.

bool GitClientApp::event(Event const& event)
{
    switch (event.kind) {
    case Event::Kind::KeyDown:
        return handle_key(event);
    case Event::Kind::Text:
        if (TextInput* input = focused_input())
            return input->handle_event(event).consumed;
        return false;
    case Event::Kind::PointerDown:
        // The ring is for keyboard users; a click leaves it.
        m_keyboard_focus.clear();
        return handle_pointer(event);
    case Event::Kind::PointerMove:
    case Event::Kind::PointerUp:
        return handle_pointer(event);
    // The wheel is always reported as consumed, whether or not the screen scrolls.
    case Event::Kind::Wheel:
        handle_wheel(event);
        return true;
    case Event::Kind::FocusGained:
        // A regained window focus is passed to live refresh; the event itself is left unconsumed.
        if (m_live_refresh)
            m_live_refresh->window_focused();
        return false;
    case Event::Kind::KeyUp:
    case Event::Kind::PointerLeave:
    case Event::Kind::FocusLost:
        return false;
    }
    return false;
}

TextInput* GitClientApp::focused_input()
{
    TextInputEntry const* entry = text_input_for_focus(m_state.focus);
    return entry ? &(m_state.*entry->input) : nullptr;
}

void GitClientApp::submit_focused_input()
{
    // Enter in a text input runs the submit command registered for that input's focus.
    if (TextInputEntry const* entry = text_input_for_focus(m_state.focus))
        run_command(Command::simple(entry->submit));
}

namespace {

// A key without modifiers that runs a command where it applies; the screens' keys come from
// the screen table.
struct CharacterKey {
    char32_t character;
    CommandId command;
    bool (*applies)(ViewState const& state);
};

// The first entry whose character matches and whose predicate holds wins; 's' applies only on
// Changes with picked lines.
constexpr std::array character_keys = {
    CharacterKey{U'd', CommandId::ToggleDiffLayout, [](ViewState const&) { return true; }},
    CharacterKey{U's', CommandId::StagePickedLines,
                 [](ViewState const& state) {
                     return state.screen == Screen::Changes && !state.picked_lines.empty();
                 }},
};

} // namespace

// Keys are tried in priority order: Tab, History keys, the focused text input, the keyboard focus
// ring, then the window's shortcuts; the first step that claims the key returns. For example
// Escape closes a sliding flap before it drops any picked lines.
bool GitClientApp::handle_key(Event const& event)
{
    // Shift+Tab moves backwards; Tab with Ctrl or Alt falls through to the other handlers.
    if (event.key == Key::Tab && !event.modifiers.ctrl && !event.modifiers.alt) {
        move_keyboard_focus(event.modifiers.shift);
        return true;
    }
    if (!m_state.no_repository && handle_history_key(event))
        return true;
    if (TextInput* input = focused_input()) {
        if (event.key == Key::Enter) {
            submit_focused_input();
            return true;
        }
        if (event.key == Key::Escape) {
            set_focus(Focus::NoFocus);
            return true;
        }
        // Any other key goes to the input, so characters typed there never reach the shortcuts
        // below.
        return input->handle_event(event).consumed;
    }
    if (!m_keyboard_focus.empty()) {
        bool const space = event.key == Key::Character && event.character == U' ';
        if (event.key == Key::Enter || space) {
            perform_node_action(m_keyboard_focus, ActionRequest::press());
            return true;
        }
        if (event.key == Key::Escape) {
            m_keyboard_focus.clear();
            return true;
        }
    }
    if (m_state.no_repository)
        return false;

    // True only in a narrow window with the flap set to open; shortcuts that act on the content
    // underneath are skipped then.
    bool const flap_over_content = !m_state.wide && flap_target(m_state);
    if (event.key == Key::Escape && flap_over_content) {
        m_state.flap_override = false;
        return true;
    }
    if (event.key == Key::Escape && !m_state.picked_lines.empty()) {
        drop_picked_lines();
        return true;
    }
    // Delete (or Backspace) discards the picked lines of an unstaged file, asking twice like
    // their button: the first press arms it.
    if ((event.key == Key::Delete || event.key == Key::Backspace) && event.modifiers.none() &&
        !flap_over_content && m_state.screen == Screen::Changes && !m_state.picked_lines.empty()) {
        arm_or_discard_picked_lines();
        return true;
    }
    // The arrows move the screen's selection even while a sliding flap is open.
    if (event.key == Key::Up || event.key == Key::Down) {
        move_selection(event.key == Key::Down ? 1 : -1);
        return true;
    }
    // Only Ctrl+Z with no other modifier undoes a discard.
    if (event.key == Key::Character && event.character == U'z' && event.modifiers.ctrl &&
        !event.modifiers.shift && !event.modifiers.alt && !event.modifiers.super) {
        run_command(Command::run(UndoDiscard{}));
        return true;
    }
    if (event.key != Key::Character || flap_over_content)
        return false;
    if (event.modifiers.ctrl || event.modifiers.alt || event.modifiers.super)
        return false;
    // Screen keys are checked before character_keys, so a screen bound to the same character wins.
    for (ScreenEntry const& entry : screen_table()) {
        if (event.character == entry.key) {
            run_command(Command::show_screen(entry.screen));
            return true;
        }
    }
    for (CharacterKey const& key : character_keys) {
        if (event.character == key.character && key.applies(m_state)) {
            run_command(Command::simple(key.command));
            return true;
        }
    }
    return false;
}

void GitClientApp::move_keyboard_focus(bool backwards)
{
    // Labels are skipped, so the ring visits only controls.
    std::vector<Hit const*> order;
    for (Hit const* hit : m_hits.nodes()) {
        if (hit->node->role != Role::Label)
            order.push_back(hit);
    }
    if (order.empty())
        return;
    std::string current = m_keyboard_focus;
    // When a text input has the focus, its node becomes the starting point, though
    // m_keyboard_focus is empty then.
    if (focused_input()) {
        for (Hit const* hit : order) {
            if (input_for_node(m_state, hit->node->id) == focused_input())
                current = hit->node->id;
        }
    }
    auto const found = std::find_if(order.begin(), order.end(),
                                    [&](Hit const* hit) { return hit->node->id == current; });
    size_t const count = order.size();
    // With no current control, Tab starts at the first and Shift+Tab at the last. Example: 3
    // controls and the ring on index 0, Shift+Tab gives (0 + 3 - 1) % 3 = 2.
    size_t next = backwards ? count - 1 : 0;
    if (found != order.end()) {
        auto const at = static_cast<size_t>(found - order.begin());
        next = backwards ? (at + count - 1) % count : (at + 1) % count;
    }
    std::string const id = order[next]->node->id;
    // A text input takes the real focus through a Focus action and the ring is cleared; any other
    // control gets the ring and the text focus is dropped.
    if (input_for_node(m_state, id)) {
        m_keyboard_focus.clear();
        perform_node_action(id, ActionRequest::focus());
        return;
    }
    set_focus(Focus::NoFocus);
    m_keyboard_focus = id;
}

void GitClientApp::move_selection(int step)
{
    // A screen without a move_selection hook ignores the arrows.
    if (auto move = screen_entry(m_state.screen).move_selection)
        move(m_state, step);
}

void GitClientApp::update_hover()
{
    // Both hovers are cleared first, so moving off an element clears them.
    m_state.hovered_hunk.reset();
    m_state.hovered_remote.reset();
    Hit const* hit = m_hits.at(m_state.pointer);
    if (!hit)
        return;
    switch (hit->command.id) {
    case CommandId::ToggleHunk:
    case CommandId::DiscardHunk:
    case CommandId::StagePickedLines:
    case CommandId::DiscardPickedLines:
        // Records the control's hunk index and whether it is one of the discard controls.
        m_state.hovered_hunk =
            HunkButton{hit->command.index, hit->command.id == CommandId::DiscardHunk ||
                                               hit->command.id == CommandId::DiscardPickedLines};
        return;
    case CommandId::RunOperation:
        m_state.hovered_remote = hit->command.remote_kind();
        return;
    default:
        return;
    }
}

bool GitClientApp::handle_pointer(Event const& event)
{
    Point const point = event.logical_position();
    // The call comes before the ||, so every input sees the event even after another one consumed
    // it.
    auto pass_to_inputs = [&] {
        bool consumed = false;
        for (TextInputEntry const& entry : text_input_table())
            consumed = (m_state.*entry.input).handle_event(event).consumed || consumed;
        return consumed;
    };

    if (event.kind == Event::Kind::PointerMove) {
        m_state.pointer = point;
        // While dragging from the gutter, moving over another gutter line extends the picked range
        // to it, and only when a diff is selected.
        if (m_state.dragging_lines) {
            Hit const* hit = m_hits.at(point);
            if (FileDiff const* diff = selected_diff(m_state);
                diff && hit && hit->command.id == CommandId::PickLine)
                extend_picked_lines(m_state, *diff, hit->command.index);
        }
        update_hover();
        pass_to_inputs();
        return true;
    }
    // True while a sliding flap is open over the pane; gutter presses are ignored then.
    bool const flap_covers_pane = m_frame.flap_slides && flap_target(m_state);
    if (event.kind == Event::Kind::PointerDown) {
        // Pressing on the gutter picks the line at once, so that dragging extends from it.
        Hit const* hit = m_hits.at(point);
        if (event.button == PointerButton::Primary && !flap_covers_pane && !m_state.no_repository &&
            hit && hit->command.id == CommandId::PickLine) {
            m_state.pending_discard = PendingDiscard::nothing();
            set_focus(Focus::NoFocus);
            pick_line(hit->command.index, event.modifiers.shift);
            m_state.dragging_lines = true;
            return true;
        }
        return pass_to_inputs();
    }
    // Releases of other buttons are not clicks.
    if (event.button != PointerButton::Primary)
        return false;
    if (m_state.dragging_lines) {
        // The release that ends a press on the gutter: the lines are picked already.
        m_state.dragging_lines = false;
        return true;
    }

    // A primary release is a click.
    Hit const* hit = m_hits.at(point);
    CommandId const id = hit ? hit->command.id : CommandId::Nothing;
    // On the no-repository page a click can only open a repository, focus an input or clear the
    // focus.
    if (m_state.no_repository) {
        if (id == CommandId::OpenRepository) {
            open_repository();
        } else if (TextInputEntry const* entry = text_input_for_command(id)) {
            set_focus(entry->focus);
            pass_to_inputs();
        } else {
            set_focus(Focus::NoFocus);
        }
        return true;
    }
    if (text_input_for_command(id)) {
        // A click into an input is a click elsewhere than on the armed discard control.
        m_state.pending_discard = PendingDiscard::nothing();
        run_command(hit->command);
        pass_to_inputs();
        return true;
    }
    // Any other click takes the text focus away and lets the inputs see the release before it is
    // routed.
    set_focus(Focus::NoFocus);
    pass_to_inputs();
    route_click(hit, point, event.modifiers.shift);
    return true;
}

void GitClientApp::route_click(Hit const* hit, Point point, bool extend)
{
    if (hit && hit->command.id == CommandId::ToggleNavigation) {
        run_command(hit->command);
        return;
    }
    double const header_bottom = m_frame.header.y1;
    // While a sliding flap is open, a click in the header that is not the toggle is dropped, and
    // one right of the flap's width closes the flap without reaching what lies beneath; e.g. with
    // x0 = 0 a click at x = 400 > 320 closes it.
    if (m_frame.flap_slides && flap_target(m_state)) {
        if (point.y < header_bottom)
            return;
        if (point.x > m_state.content_rect.x0 + flap_width) {
            m_state.flap_override = false;
            return;
        }
    }
    // A click on empty space disarms any pending discard and drops the picked lines.
    if (!hit) {
        m_state.pending_discard = PendingDiscard::nothing();
        drop_picked_lines();
        return;
    }
    run_click(hit->command, extend);
}

void GitClientApp::run_click(Command const& command, bool extend)
{
    // Any click other than on a discard control disarms a pending discard.
    if (command.id != CommandId::DiscardFile && command.id != CommandId::DiscardHunk &&
        command.id != CommandId::DiscardPickedLines)
        m_state.pending_discard = PendingDiscard::nothing();
    // A click elsewhere than on the gutter or the picked lines' buttons forgets the lines.
    if (command.id == CommandId::PickLine) {
        // With extend set, as for a Shift-click, the picked range grows to this line instead of
        // starting anew.
        pick_line(command.index, extend);
        return;
    }
    // The picked lines' own buttons keep the lines so their commands can act on them.
    if (command.id != CommandId::StagePickedLines && command.id != CommandId::DiscardPickedLines)
        drop_picked_lines();
    run_command(command);
}

void GitClientApp::handle_wheel(Event const& event)
{
    // Pixel deltas are divided by the scale into logical pixels; line deltas count 36 pixels each,
    // so wheel_y = -2 changes the offset by -72.
    double const delta = event.wheel_in_pixels ? event.wheel_y / event.scale : event.wheel_y * 36;
    Point const point = event.logical_position();
    bool const over_flap = m_frame.flap.contains(point);
    // The offset never goes below 0, nor above the screen's limit when it has one; a negative
    // limit counts as 0.
    auto scroll = [&](double& offset, std::optional<double> maximum) {
        offset = std::max(offset + delta, 0.0);
        if (maximum)
            offset = std::min(offset, std::max(*maximum, 0.0));
    };

    ScreenEntry const& entry = screen_entry(m_state.screen);
    // The flap's scroll target applies while the pointer is over the flap, else the pane's; a
    // target without an offset leaves the wheel doing nothing.
    ScrollTarget const& target = over_flap ? entry.flap_scroll : entry.pane_scroll;
    if (target.offset)
        scroll(m_state.*target.offset,
               target.limit ? std::optional<double>(target.limit(m_state)) : std::nullopt);
}

} // namespace git_client
