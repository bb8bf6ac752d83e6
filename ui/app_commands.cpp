// The commands of GitClientApp: what clicks, keys, node presses and typed operations do.

#include "ui/git_client_app.h"

#include "actions/operation_checks.h"
#include "actions/payload.h"
#include "actions/real_repository.h"
#include "actions/resource_tree.h"
#include "actions/settings_dispatch.h"
#include "base/text.h"
#include "diff/line_selection.h"
#include "diff/shown_change.h"
#include "git/live_refresh.h"
#include "runtime/i18n.h"
#include "runtime/persist.h"
#include "settings/settings.h"
#include "ui/flap.h"
#include "ui/line_picking.h"
#include "ui/text_input_table.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <git2/errors.h>

namespace git_client {

namespace {

// Merges lambdas into one visitor for std::visit, as navigate uses it.
template<class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
template<class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Where nothing is found the path is all there is to say, as git's "not a git repository"; a
// repository that is there but cannot be opened (another user's, unreadable) says why.
std::string open_failure_text(std::string const& path, Error const& error)
{
    // Only a Git-domain GIT_ENOTFOUND chooses the short text. For example, /tmp/x with no
    // repository gives "No git repository at /tmp/x", and any other error wraps its cause.
    auto const code = error.find_code(ErrorDomain::Git);
    if (code && code->value == GIT_ENOTFOUND)
        return "No git repository at " + path;
    return user_text(Error("Cannot open the repository at " + path, error));
}

} // namespace

// Maps each command id to its handler. Discards take two presses: the first arms pending_discard,
// and a second matching press runs it.
void GitClientApp::run_command(Command const& command)
{
    switch (command.id) {
    case CommandId::Nothing:
        return;
    case CommandId::OpenRepository:
        open_repository();
        return;
    case CommandId::FocusPathInput:
        set_focus(Focus::RepositoryPath);
        return;
    case CommandId::ToggleNavigation:
        // The override is set to the opposite of what flap_target currently yields, so the
        // navigation flap flips whatever it would otherwise show.
        m_state.flap_override = !flap_target(m_state);
        return;
    case CommandId::ShowScreen:
        set_screen(command.screen);
        return;
    case CommandId::ToggleDiffLayout:
        toggle_diff_layout();
        return;
    case CommandId::ToggleSyntax:
        toggle_syntax_highlight();
        return;
    case CommandId::SelectChange:
        git_client::select_change(m_state, command.change);
        return;
    case CommandId::FocusCommitInput:
        set_focus(Focus::CommitMessage);
        return;
    case CommandId::Commit:
        commit();
        return;
    case CommandId::DiscardFile:
        // Runs only when a file discard is already armed and a change is selected; otherwise this
        // press arms it.
        if (m_state.pending_discard.is_file() && m_state.selection)
            discard_file(*m_state.selection);
        else
            m_state.pending_discard = PendingDiscard::file();
        return;
    case CommandId::ToggleHunk:
        // Staging or unstaging a hunk cancels any armed discard.
        m_state.pending_discard = PendingDiscard::nothing();
        toggle_hunk(command.index);
        return;
    case CommandId::DiscardHunk:
        // With hunk 3 armed, a press on hunk 3 discards it, while a press on hunk 5 re-arms for
        // hunk 5 instead.
        if (m_state.pending_discard.is_hunk(command.index))
            discard_hunk(command.index);
        else
            m_state.pending_discard = PendingDiscard::hunk_number(command.index);
        return;
    case CommandId::SelectCommit:
        git_client::select_commit(m_state, command.index);
        return;
    case CommandId::FocusBranchInput:
        set_focus(Focus::BranchName);
        return;
    case CommandId::CreateBranch:
        create_branch();
        return;
    case CommandId::PickLine:
        pick_line(command.index, false);
        return;
    case CommandId::StagePickedLines:
        m_state.pending_discard = PendingDiscard::nothing();
        stage_picked_lines();
        return;
    case CommandId::DiscardPickedLines:
        // The hunk's own discard button is hidden while lines are picked, so its pending
        // state stands for the picked lines.
        if (m_state.pending_discard.is_hunk(command.index))
            discard_picked_lines();
        else
            m_state.pending_discard = PendingDiscard::hunk_number(command.index);
        return;
    case CommandId::RunOperation:
        // A command that carries no operation does nothing.
        if (command.operation)
            run_operation(*command.operation);
        return;
    case CommandId::OpenCommitFile:
        open_commit_file(command.index);
        return;
    case CommandId::CloseCommitFile:
        close_commit_file();
        return;
    case CommandId::FocusHistoryFilter:
        set_screen(Screen::History);
        set_focus(Focus::HistoryFilter);
        return;
    case CommandId::ShowFileHistory:
    case CommandId::ShowFileBlame:
        show_shown_file(command.id == CommandId::ShowFileBlame ? FilePane::Blame : FilePane::Diff);
        return;
    case CommandId::SetFilePane:
        // Any index other than Blame's value selects Diff, and the pane scroll restarts at the
        // top.
        m_state.file.pane =
            command.index == size_t(FilePane::Blame) ? FilePane::Blame : FilePane::Diff;
        m_state.file_pane_scroll = 0;
        return;
    case CommandId::SelectFileHistoryRow:
        select_file_history_row(command.index);
        return;
    case CommandId::ToggleBlameWhitespace:
        m_state.file.ignore_whitespace = !m_state.file.ignore_whitespace;
        return;
    case CommandId::OpenBlameCommit:
        open_blame_commit(command.index);
        return;
    case CommandId::BlameParent:
        blame_parent(command.index);
        return;
    }
}

// Picked lines survive only when the screen stays the same. Every call, even one for the current
// screen, drops focus and any armed discard, then recomputes wideness and the flap for the screen.
void GitClientApp::set_screen(Screen screen)
{
    if (screen != m_state.screen)
        clear_picked_lines(m_state);
    m_state.screen = screen;
    set_focus(Focus::NoFocus);
    m_state.pending_discard = PendingDiscard::nothing();
    m_state.wide = is_wide(m_state.content_rect.width(), screen);
    settle_flap(m_state);
}

void GitClientApp::set_focus(Focus focus)
{
    m_state.focus = focus;
    // Each input in the table is focused exactly when its entry's focus equals `focus`.
    for (TextInputEntry const& entry : text_input_table())
        (m_state.*entry.input).set_focused(entry.focus == focus);
}

void GitClientApp::toggle_diff_layout()
{
    auto& settings = m_state.settings.settings;
    // Flips between the two layouts and resets the diff scroll, since line positions differ
    // between them. The new layout is then recorded through the action host.
    settings.diff_layout =
        settings.diff_layout == DiffLayout::Unified ? DiffLayout::Split : DiffLayout::Unified;
    m_state.diff_scroll = 0;
    dispatch_setting(SetDiffLayout{std::string(layout_name(settings.diff_layout))});
}

void GitClientApp::toggle_syntax_highlight()
{
    auto& settings = m_state.settings.settings;
    settings.syntax_highlight = !settings.syntax_highlight;
    dispatch_setting(SetSyntaxHighlight{settings.syntax_highlight});
}

void GitClientApp::dispatch_setting(GitClientAction const& action)
{
    // The action is encoded to a kind and JSON, labelled from that JSON, and dispatched. A failure
    // is only printed to stderr, and the in-memory setting already changed stays changed.
    auto encoded = encode_action(action);
    zarn_actions::ActionContext context{std::string(application_id),
                                        std::string(application_short_name),
                                        action_context_label(encoded.json)};
    auto dispatched = m_action_host.dispatch_with_context(encoded.kind, std::move(encoded.json),
                                                          std::move(context));
    if (dispatched.is_error())
        std::fprintf(stderr, "action dispatch failed: %s\n", user_text(dispatched.error()).c_str());
}

std::optional<zarn_actions::HostRecord> GitClientApp::take_host_record()
{
    return m_action_host.take_record();
}

void GitClientApp::set_status_message(std::optional<std::string> message)
{
    m_state.status_message = std::move(message);
    // Setting a message, or clearing it, also drops the notice.
    m_state.status_notice.reset();
}

void GitClientApp::reload_snapshot()
{
    OperationOutcome everything;
    // An Everything reload is used when no operation says what changed.
    everything.reload = OperationOutcome::Reload::Everything;
    reload_after(everything);
}

void GitClientApp::reload_after(OperationOutcome const& outcome)
{
    // The demonstration back end is never reloaded.
    if (!m_backend->is_real())
        return;
    // This load sees everything the operation wrote and every change seen outside the window
    // before it: what the watcher saw of them, and loads started before it, must not bring a
    // second one.
    auto loaded = m_live_refresh
                      ? m_live_refresh->load_after_own_write(outcome.paths, outcome.scope())
                      : m_backend->reload(outcome);
    if (loaded.is_error()) {
        // The window keeps the state it showed, and says that it is out of date and why; an
        // operation's own failure, shown already, stays in front.
        std::string const text =
            user_text(Error("could not reload the repository", loaded.release_error()));
        // Appends to an existing message with "; ", so an earlier operation failure is shown first
        // and the reload failure after it.
        m_state.status_message =
            m_state.status_message ? *m_state.status_message + "; " + text : text;
        return;
    }
    install_snapshot(m_state, std::move(loaded.value()));
    // Picked lines index the old diff, so they are cleared once the new snapshot is in.
    clear_picked_lines(m_state);
}

void GitClientApp::reselect_first_change()
{
    // Selection, scroll and picked lines restart together, pointing at the first change of the
    // current snapshot.
    m_state.selection = first_change_selection(m_state.snapshot);
    m_state.diff_scroll = 0;
    clear_picked_lines(m_state);
}

void GitClientApp::open_repository()
{
    if (remote_busy_guard(*this))
        return;
    // Surrounding ASCII spaces are trimmed, and blank input does nothing.
    std::string const path(trim_ascii_space(m_state.path_input.text()));
    if (path.empty())
        return;
    auto opened = RealRepository::open(path, path);
    if (opened.is_error()) {
        m_state.status_message = open_failure_text(path, opened.error());
        return;
    }
    // The snapshot is installed before the back end is swapped. History jobs then restart for the
    // new repository, and live refresh starts only when a wake source was set.
    install_snapshot(m_state, std::move(opened.value().loaded));
    m_backend = std::move(opened.value().repository);
    m_state.repo_path = m_backend->path();
    m_state.no_repository = false;
    restart_history_jobs();
    clear_status_line(m_state);
    set_focus(Focus::NoFocus);
    set_screen(Screen::Changes);
    if (m_refresh_wake)
        start_live_refresh(*m_refresh_wake, m_refresh_options);
    if (m_title_sink)
        m_title_sink(window_title());
}

std::string GitClientApp::window_title() const
{
    if (m_state.no_repository)
        return "Git Client";
    // A padded name " demo " gives "demo — Git Client"; a blank name gives "Repository — Git
    // Client".
    std::string name(trim_ascii_space(m_state.snapshot.name));
    if (name.empty())
        name = "Repository";
    return name + " — Git Client";
}

void GitClientApp::set_title_sink(std::function<void(std::string const&)> sink)
{
    // The new sink gets the current title at once.
    m_title_sink = std::move(sink);
    if (m_title_sink)
        m_title_sink(window_title());
}

// Changes.

namespace {

// What the user sees of hunk `hunk` of the selected file: the operations act on that hunk
// only, whatever the file holds by the time they run.
std::optional<ShownHunk> selected_shown_hunk(ViewState const& state, size_t hunk)
{
    FileDiff const* diff = selected_diff(state);
    if (!diff)
        return std::nullopt;
    return shown_hunk(*diff, hunk);
}

// The picked lines as a line operation carries them, with the digest of what the window shows
// of them when it shows them.
std::string shown_lines_text(FileDiff const& diff, std::span<SelectedLine const> lines)
{
    // When a digest of the shown lines can be made, the text carries it; otherwise only the line
    // selection is sent.
    if (auto digest = shown_lines_digest(diff, lines))
        return format_shown_lines(lines, *digest);
    return format_line_selection(lines);
}

} // namespace

void GitClientApp::commit()
{
    std::string const message = m_state.commit_input.text();
    // Needs at least one staged change and a message that is not blank.
    if (m_state.snapshot.staged.empty() || is_blank(message))
        return;
    run_operation(Commit{message});
}

void GitClientApp::discard_file(ChangeSelection change)
{
    m_state.pending_discard = PendingDiscard::nothing();
    if (FileEntry const* entry = discard_target(change))
        run_operation(DiscardFile{std::string(entry_path(*entry))});
}

FileEntry const* GitClientApp::discard_target(ChangeSelection change) const
{
    auto const& list = change_list(m_state.snapshot, change.list);
    // Staged entries and indexes past the list's end yield null, so only present unstaged entries
    // can be discarded.
    if (change.list == ChangeArea::Staged || change.index >= list.size())
        return nullptr;
    return &list[change.index];
}

void GitClientApp::toggle_hunk(size_t hunk)
{
    FileEntry const* entry = selected_change(m_state);
    auto shown = selected_shown_hunk(m_state, hunk);
    if (!entry || !shown)
        return;
    std::string path(entry_path(*entry));
    std::string text = format_shown_hunk(*shown);
    // The selected list decides the direction: hunks of a staged change are unstaged, all others
    // staged.
    if (m_state.selection->list == ChangeArea::Staged)
        run_operation(UnstageHunk{std::move(path), std::move(text)});
    else
        run_operation(StageHunk{std::move(path), std::move(text)});
}

void GitClientApp::discard_hunk(size_t hunk)
{
    // Disarmed first, so every path out leaves nothing armed.
    m_state.pending_discard = PendingDiscard::nothing();
    if (!m_state.selection)
        return;
    FileEntry const* entry = discard_target(*m_state.selection);
    auto shown = selected_shown_hunk(m_state, hunk);
    if (entry && shown)
        run_operation(DiscardHunk{std::string(entry_path(*entry)), format_shown_hunk(*shown)});
}

void GitClientApp::pick_line(size_t index, bool extend)
{
    FileDiff const* diff = selected_diff(m_state);
    if (!diff)
        return;
    // Extending needs an anchor; without one the index is simply toggled.
    if (extend && m_state.line_anchor)
        extend_picked_lines(m_state, *diff, index);
    else
        toggle_picked_line(m_state, *diff, index);
}

void GitClientApp::drop_picked_lines()
{
    // An armed hunk discard is dropped only when lines were picked, since that armed state stood
    // for them.
    if (!m_state.picked_lines.empty() &&
        m_state.pending_discard.kind == PendingDiscard::Kind::DiscardHunk)
        m_state.pending_discard = PendingDiscard::nothing();
    clear_picked_lines(m_state);
}

void GitClientApp::stage_picked_lines()
{
    FileDiff const* diff = selected_diff(m_state);
    FileEntry const* entry = selected_change(m_state);
    if (!diff || !entry)
        return;
    auto const lines = picked_selection(m_state, *diff);
    // An empty pick does nothing.
    if (lines.empty())
        return;
    std::string path(entry_path(*entry));
    std::string text = shown_lines_text(*diff, lines);
    if (m_state.selection->list == ChangeArea::Staged)
        run_operation(UnstageLines{std::move(path), std::move(text)});
    else
        run_operation(StageLines{std::move(path), std::move(text)});
}

void GitClientApp::arm_or_discard_picked_lines()
{
    FileDiff const* diff = selected_diff(m_state);
    // Works only for an unstaged change with picked lines whose first index lies inside the diff.
    if (!diff || !m_state.selection || m_state.selection->list != ChangeArea::Unstaged ||
        m_state.picked_lines.empty() || m_state.picked_lines.front() >= diff->lines.size())
        return;
    // Armed from any hunk holding picked lines, by its button or by this key.
    auto const& pending = m_state.pending_discard;
    // When a hunk already armed holds picked lines, this press discards them. Otherwise it arms
    // the hunk of the first picked line; for example, picks starting in hunk 2 arm hunk 2.
    if (pending.kind == PendingDiscard::Kind::DiscardHunk &&
        hunk_has_picked_lines(m_state, *diff, pending.hunk)) {
        discard_picked_lines();
        return;
    }
    m_state.pending_discard =
        PendingDiscard::hunk_number(diff->lines[m_state.picked_lines.front()].hunk);
}

void GitClientApp::discard_picked_lines()
{
    // Disarmed first, so every early return still leaves nothing armed.
    m_state.pending_discard = PendingDiscard::nothing();
    FileDiff const* diff = selected_diff(m_state);
    FileEntry const* entry = selected_change(m_state);
    if (!diff || !entry || m_state.selection->list != ChangeArea::Unstaged)
        return;
    auto const lines = picked_selection(m_state, *diff);
    if (!lines.empty())
        run_operation(
            DiscardLines{std::string(entry_path(*entry)), shown_lines_text(*diff, lines)});
}

// Branches.

void GitClientApp::create_branch()
{
    // Surrounding spaces are trimmed, and an empty name does nothing.
    std::string const name(trim_ascii_space(m_state.branch_input.text()));
    if (!name.empty())
        run_operation(CreateBranch{name});
}

void GitClientApp::start_remote(RemoteKind kind, std::optional<std::string> remote,
                                std::optional<LifecycleHandle> lifecycle)
{
    // A start failure shows its text; success clears the status line.
    auto started = start_remote_job(*this, kind, std::move(remote), lifecycle, m_remote_operation);
    if (started.is_error()) {
        m_state.status_message = user_text(started.error());
        return;
    }
    clear_status_line(m_state);
}

// The one runner.

OperationEnvironment GitClientApp::operation_environment(std::string const& busy) const
{
    // Gives the checks the snapshot, whether the back end is real, whether a remote job runs, and
    // the text to refuse with while one does.
    return {m_state.snapshot, m_backend->is_real(), m_state.remote_job.is_running(), busy};
}

void GitClientApp::run_operation(GitClientOperation operation)
{
    m_state.pending_discard = PendingDiscard::nothing();
    // On a real repository, remote requests go straight to the worker. On the demonstration back
    // end the same operations run without checks. Every other operation passes admit_operation
    // first, which may refuse with a message.
    if (auto request = remote_request(operation); request && m_backend->is_real()) {
        // Started on the worker, which refuses a second job itself.
        start_remote(request->kind, std::move(request->remote), std::nullopt);
        return;
    }
    if (is_remote_operation(operation)) {
        // The demonstration repository has no network: its back end settles the counts.
        run_checked_operation(CheckedOperation{std::move(operation), std::nullopt, std::nullopt});
        return;
    }
    // Looked up here so the checks can refuse with it while a remote job runs.
    std::string const busy = zarn_ui::i18n::I18nManager::lookup("git-remote-busy");
    auto admitted = admit_operation(std::move(operation), operation_environment(busy));
    if (auto const* refused = std::get_if<Refused>(&admitted)) {
        m_state.status_message = refused->message;
        m_state.status_notice.reset();
        return;
    }
    run_checked_operation(std::get<CheckedOperation>(admitted));
}

// Typed operations.

std::string_view GitClientApp::operation_kind() const
{
    return git_client::operation_kind;
}

std::optional<zarn_actions::Resource> GitClientApp::resources()
{
    if (m_state.no_repository)
        return std::nullopt;
    // Settings come from the document when there is one, else from the view state.
    Settings const settings = m_document ? read_settings(*m_document) : m_state.settings.settings;
    auto const& details = m_state.history.details;
    CommitFiles read;
    // Commit files are included only when the history details hold loaded changes.
    if (details.changes) {
        read.commit = details.commit;
        read.files = details.changes->files;
    }
    return build_resource_tree(m_state.snapshot, settings, read);
}

void GitClientApp::run_checked_operation(CheckedOperation const& checked)
{
    // Navigation only switches screens and selections and never calls the back end.
    if (git_client::operation_type(checked.operation) == OperationType::Navigation) {
        navigate(checked);
        return;
    }
    clear_status_line(m_state);
    m_state.pending_discard = PendingDiscard::nothing();
    auto outcome = m_backend->run(checked, m_state.snapshot, m_state.diffs);
    // On failure the status line shows the error and the view keeps its state.
    if (outcome.is_error()) {
        m_state.status_message = user_text(outcome.error());
        return;
    }
    // In-place outcomes keep the snapshot, take the new graph when one is given, and reset the
    // selection; all others reload.
    if (outcome.value().reload == OperationOutcome::Reload::InPlace) {
        if (outcome.value().graph)
            m_state.graph = std::move(*outcome.value().graph);
        reselect_first_change();
    } else {
        reload_after(outcome.value());
    }
    if (std::holds_alternative<Commit>(checked.operation))
        committed();
    // Set last, after the status line was cleared above, so the notice stays visible.
    if (outcome.value().notice)
        m_state.status_notice = std::move(outcome.value().notice);
}

void GitClientApp::navigate(CheckedOperation const& checked)
{
    std::visit(Overloaded{
                   [&](ShowChanges const&) { set_screen(Screen::Changes); },
                   [&](ShowHistory const&) { set_screen(Screen::History); },
                   [&](ShowBranches const&) { set_screen(Screen::Branches); },
                   [&](OpenChange const&) {
                       set_screen(Screen::Changes);
                       // Dereferences `checked.change` without a test, relying on the checks
                       // having set it for OpenChange.
                       git_client::select_change(m_state, *checked.change);
                   },
                   [&](OpenCommit const& open) {
                       set_screen(Screen::History);
                       select_commit_by_id(m_state, open.id);
                   },
                   [](auto const&) {},
               },
               checked.operation);
}

void GitClientApp::committed()
{
    m_state.commit_input.set_text({});
    set_focus(Focus::NoFocus);
    if (!m_backend->is_real())
        return;
    // The new commit, at the top of the history.
    set_screen(Screen::History);
    // Index 0 is the newest commit, at the top of the list.
    m_state.selected_commit = 0;
    m_state.history_scroll = 0;
}

zarn_actions::OperationResult
GitClientApp::execute_operation(zarn_actions::OperationType operation_type, std::string_view kind,
                                std::string_view json)
{
    std::string const busy = zarn_ui::i18n::I18nManager::lookup("git-remote-busy");
    auto checked =
        check_dispatched_operation(operation_type, kind, json, operation_environment(busy));
    // NotHandled and Refused are mapped to the action host's own result types.
    if (std::holds_alternative<NotHandled>(checked))
        return zarn_actions::NotHandled{};
    if (auto const* refused = std::get_if<Refused>(&checked))
        return zarn_actions::Failed{refused->message};

    run_checked_operation(std::get<CheckedOperation>(checked));
    // For repository operations, a status message left after the run counts as failure and is
    // reported with that text.
    if (operation_type == zarn_actions::OperationType::Repository && m_state.status_message)
        return zarn_actions::Failed{*m_state.status_message};
    return zarn_actions::Done{};
}

zarn_actions::RemoteStart
GitClientApp::start_remote_operation(zarn_actions::OperationType operation_type,
                                     std::string_view kind, std::string_view json,
                                     zarn_actions::LifecycleHandle const& handle)
{
    auto request = check_remote_start(operation_type, kind, json);
    if (std::holds_alternative<NotHandled>(request))
        return zarn_actions::NotHandled{};
    if (std::holds_alternative<NotLifecycle>(request))
        return zarn_actions::NotLifecycle{};
    if (auto const* refused = std::get_if<Refused>(&request))
        return zarn_actions::Failed{refused->message};

    auto const& remote = std::get<RemoteRequest>(request);
    start_remote(remote.kind, remote.remote, handle);
    // start_remote reports failure only through the status message. Success is therefore judged by
    // a running job that carries this same handle, and otherwise the message or a fallback text is
    // returned.
    if (!m_state.remote_job.is_running() || m_state.remote_job.running->lifecycle != handle)
        return zarn_actions::Failed{
            m_state.status_message.value_or("remote operation could not start")};
    return zarn_actions::Pending{};
}

std::optional<zarn_actions::LifecycleReport>
GitClientApp::poll_remote_lifecycle(zarn_actions::LifecycleHandle const& handle)
{
    return remote_lifecycle_report(*this, handle);
}

} // namespace git_client
