// The commands of GitClientApp: what clicks, keys, node presses and typed operations do.

#include "ui/git_client_app.h"

#include "actions/operation_checks.h"
#include "actions/payload.h"
#include "actions/resource_tree.h"
#include "actions/settings_dispatch.h"
#include "base/text.h"
#include "diff/shown_change.h"
#include "git/branch_ops.h"
#include "git/commit_ops.h"
#include "git/discard_ops.h"
#include "git/discard_store.h"
#include "git/line_ops.h"
#include "git/live_refresh.h"
#include "git/staging_ops.h"
#include "git/stash_ops.h"
#include "runtime/i18n.h"
#include "runtime/persist.h"
#include "settings/settings.h"
#include "ui/flap.h"
#include "ui/line_picking.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <git2/errors.h>

namespace git_client {

namespace {

template<class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
template<class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// The working tree's root of a loaded repository without its trailing "/", or `typed` when
// the loader found none.
std::string repository_root(RepositorySnapshot const& snapshot, std::string const& typed)
{
    std::string root = snapshot.workdir;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root.empty() ? typed : root;
}

// Where nothing is found the path is all there is to say, as git's "not a git repository"; a
// repository that is there but cannot be opened (another user's, unreadable) says why.
std::string open_failure_text(std::string const& path, Error const& error)
{
    auto const code = error.find_code(ErrorDomain::Git);
    if (code && code->value == GIT_ENOTFOUND)
        return "No git repository at " + path;
    return user_text(Error("Cannot open the repository at " + path, error));
}

} // namespace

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
        select_change(command.change);
        return;
    case CommandId::StageFile:
        stage_file(command.change);
        return;
    case CommandId::StageAll:
        stage_all();
        return;
    case CommandId::UnstageAll:
        unstage_all();
        return;
    case CommandId::FocusCommitInput:
        set_focus(Focus::CommitMessage);
        return;
    case CommandId::Commit:
        commit();
        return;
    case CommandId::DiscardFile:
        if (m_state.pending_discard.is_file() && m_state.selection)
            discard_file(*m_state.selection);
        else
            m_state.pending_discard = PendingDiscard::file();
        return;
    case CommandId::ToggleHunk:
        m_state.pending_discard = PendingDiscard::nothing();
        toggle_hunk(command.index);
        return;
    case CommandId::DiscardHunk:
        if (m_state.pending_discard.is_hunk(command.index))
            discard_hunk(command.index);
        else
            m_state.pending_discard = PendingDiscard::hunk_number(command.index);
        return;
    case CommandId::UndoDiscard:
        m_state.pending_discard = PendingDiscard::nothing();
        undo_discard();
        return;
    case CommandId::SelectCommit:
        select_commit(command.index);
        return;
    case CommandId::FocusBranchInput:
        set_focus(Focus::BranchName);
        return;
    case CommandId::CreateBranch:
        create_branch();
        return;
    case CommandId::CheckoutBranch:
        checkout_branch(command.name);
        return;
    case CommandId::DeleteBranch:
        delete_branch(command.name);
        return;
    case CommandId::ApplyStash:
        apply_stash(command.index);
        return;
    case CommandId::StartRemote:
        start_remote(command.remote, std::nullopt, std::nullopt);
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
    }
}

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
    m_state.commit_input.set_focused(focus == Focus::CommitMessage);
    m_state.branch_input.set_focused(focus == Focus::BranchName);
    m_state.path_input.set_focused(focus == Focus::RepositoryPath);
}

void GitClientApp::toggle_diff_layout()
{
    auto& settings = m_state.settings.settings;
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
    m_state.status_notice.reset();
}

void GitClientApp::reload_snapshot()
{
    if (!m_state.repo_path)
        return;
    // This load sees everything the operation wrote and every change seen outside the window
    // before it: what the watcher saw of them, and loads started before it, must not bring a
    // second one.
    auto loaded = m_live_refresh
                      ? m_live_refresh->load_after_own_write({}, SnapshotLoader::Scope::Everything)
                      : load_snapshot(*m_state.repo_path);
    if (loaded.is_error()) {
        // The window keeps the state it showed, and says that it is out of date and why; an
        // operation's own failure, shown already, stays in front.
        std::string const text =
            user_text(Error("could not reload the repository", loaded.release_error()));
        m_state.status_message =
            m_state.status_message ? *m_state.status_message + "; " + text : text;
        return;
    }
    install_snapshot(m_state, std::move(loaded.value()));
    clear_picked_lines(m_state);
}

void GitClientApp::finish_local_operation(Result<void> const& result)
{
    if (result.is_error()) {
        m_state.status_message = user_text(result.error());
        return;
    }
    clear_status_line(m_state);
    reload_snapshot();
}

void GitClientApp::reselect_first_change()
{
    m_state.selection = first_change_selection(m_state.snapshot);
    m_state.diff_scroll = 0;
    clear_picked_lines(m_state);
}

void GitClientApp::open_repository()
{
    if (remote_busy_guard(*this))
        return;
    std::string const path(trim_ascii_space(m_state.path_input.text()));
    if (path.empty())
        return;
    auto loaded = load_snapshot(path);
    if (loaded.is_error()) {
        m_state.status_message = open_failure_text(path, loaded.error());
        return;
    }
    std::string root = repository_root(loaded.value().snapshot, path);
    install_snapshot(m_state, std::move(loaded.value()));
    m_state.repo_path = std::move(root);
    m_state.no_repository = false;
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
    std::string name(trim_ascii_space(m_state.snapshot.name));
    if (name.empty())
        name = "Repository";
    return name + " — Git Client";
}

void GitClientApp::set_title_sink(std::function<void(std::string const&)> sink)
{
    m_title_sink = std::move(sink);
    if (m_title_sink)
        m_title_sink(window_title());
}

// Changes.

void GitClientApp::select_change(ChangeSelection change)
{
    if (change.index >= change_list(m_state.snapshot, change.list).size())
        return;
    if (m_state.selection != change)
        clear_picked_lines(m_state);
    m_state.selection = change;
    m_state.diff_scroll = 0;
    m_state.pending_discard = PendingDiscard::nothing();
}

void GitClientApp::stage_change(ChangeSelection change, StageOperation const& operation)
{
    if (remote_busy_guard(*this))
        return;
    auto const& list = change_list(m_state.snapshot, change.list);
    if (change.index >= list.size())
        return;
    if (!m_state.repo_path) {
        // The demonstration repository has no hunks or lines to split: it moves the file.
        sample_stage_file(m_state.snapshot, change);
        reselect_first_change();
        return;
    }
    std::string const path(entry_path(list[change.index]));
    finish_local_operation(operation(*m_state.repo_path, path, change.list == ChangeArea::Staged));
}

void GitClientApp::stage_file(ChangeSelection change)
{
    stage_change(change, [](std::string const& repo, std::string const& path, bool staged) {
        return staged ? git_client::unstage_file(repo, path) : git_client::stage_file(repo, path);
    });
}

void GitClientApp::stage_all()
{
    if (remote_busy_guard(*this))
        return;
    if (!m_state.repo_path) {
        sample_stage_all(m_state.snapshot);
        reselect_first_change();
        return;
    }
    finish_local_operation(git_client::stage_all(*m_state.repo_path));
}

void GitClientApp::unstage_all()
{
    if (remote_busy_guard(*this))
        return;
    if (!m_state.repo_path) {
        sample_unstage_all(m_state.snapshot);
        reselect_first_change();
        return;
    }
    finish_local_operation(git_client::unstage_all(*m_state.repo_path));
}

void GitClientApp::commit()
{
    if (remote_busy_guard(*this))
        return;
    std::string const message = m_state.commit_input.text();
    if (m_state.snapshot.staged.empty() || is_blank(message))
        return;
    if (!m_state.repo_path) {
        auto const now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        if (auto graph = sample_commit(m_state.snapshot, message, static_cast<int64_t>(now)))
            m_state.graph = std::move(*graph);
        m_state.commit_input.set_text({});
        set_focus(Focus::NoFocus);
        reselect_first_change();
        return;
    }
    auto committed = git_client::commit(*m_state.repo_path, message);
    if (committed.is_error()) {
        m_state.status_message = user_text(committed.error());
        return;
    }
    m_state.commit_input.set_text({});
    set_focus(Focus::NoFocus);
    clear_status_line(m_state);
    reload_snapshot();
    set_screen(Screen::History);
    m_state.selected_commit = 0;
    m_state.history_scroll = 0;
}

FileEntry const* GitClientApp::discard_target(ChangeSelection change)
{
    m_state.pending_discard = PendingDiscard::nothing();
    if (remote_busy_guard(*this))
        return nullptr;
    auto const& list = change_list(m_state.snapshot, change.list);
    if (!m_state.repo_path || change.list == ChangeArea::Staged || change.index >= list.size())
        return nullptr;
    return &list[change.index];
}

void GitClientApp::discard_file(ChangeSelection change)
{
    FileEntry const* entry = discard_target(change);
    if (!entry)
        return;
    std::string const what =
        (change.list == ChangeArea::Untracked ? "the untracked file " : "the changes to ") +
        entry->path;
    finish_discard(git_client::discard_file(*m_state.repo_path, entry_path(*entry)), what);
}

void GitClientApp::finish_discard(Result<void> const& result, std::string const& what)
{
    finish_local_operation(result);
    if (result.is_ok())
        m_state.status_notice =
            "Discarded " + what + " \xe2\x80\x94 Ctrl+Z or \"Undo last discard\" brings it back";
}

void GitClientApp::undo_discard()
{
    if (remote_busy_guard(*this) || !m_state.repo_path)
        return;
    auto undone = git_client::undo_last_discard(*m_state.repo_path);
    if (undone.is_error()) {
        m_state.status_message = user_text(undone.error());
        return;
    }
    clear_status_line(m_state);
    reload_snapshot();
    m_state.status_notice = "Restored " + undone.value();
}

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

} // namespace

void GitClientApp::toggle_hunk(size_t hunk)
{
    if (!m_state.selection)
        return;
    if (!m_state.repo_path) {
        stage_file(*m_state.selection);
        return;
    }
    if (auto shown = selected_shown_hunk(m_state, hunk))
        stage_shown_hunk(*m_state.selection, *shown);
}

void GitClientApp::discard_hunk(size_t hunk)
{
    m_state.pending_discard = PendingDiscard::nothing();
    if (!m_state.selection)
        return;
    if (auto shown = selected_shown_hunk(m_state, hunk))
        discard_shown_hunk(*m_state.selection, *shown);
}

void GitClientApp::stage_shown_hunk(ChangeSelection change, ShownHunk const& hunk)
{
    stage_change(change, [&hunk](std::string const& repo, std::string const& path, bool staged) {
        return git_client::stage_hunk(repo, path, hunk,
                                      staged ? HunkTarget::Unstage : HunkTarget::Stage);
    });
}

void GitClientApp::discard_shown_hunk(ChangeSelection change, ShownHunk const& hunk)
{
    FileEntry const* entry = discard_target(change);
    if (!entry)
        return;
    // Named as the window numbers it, when the window shows it.
    std::string number = format_shown_hunk(hunk);
    number.resize(number.find(" #"));
    if (FileDiff const* diff = change_diff(m_state, change)) {
        for (size_t i = 0; i < diff->hunks.size(); ++i) {
            if (shown_hunk(*diff, i) == hunk)
                number = std::to_string(i + 1);
        }
    }
    std::string const what = "hunk " + number + " of " + entry->path;
    finish_discard(git_client::discard_hunk(*m_state.repo_path, entry_path(*entry), hunk), what);
}

namespace {

// The digest of what the window shows of `lines` of the file at `change`, when it shows them.
std::optional<uint64_t> shown_digest_of(ViewState const& state, ChangeSelection change,
                                        std::span<SelectedLine const> lines)
{
    FileDiff const* diff = change_diff(state, change);
    if (!diff)
        return std::nullopt;
    return shown_lines_digest(*diff, lines);
}

} // namespace

void GitClientApp::stage_lines(ChangeSelection change, std::span<SelectedLine const> lines,
                               std::optional<uint64_t> digest)
{
    if (!digest)
        digest = shown_digest_of(m_state, change, lines);
    stage_change(change,
                 [lines, digest](std::string const& repo, std::string const& path, bool staged) {
                     return staged ? git_client::unstage_lines(repo, path, lines, digest)
                                   : git_client::stage_lines(repo, path, lines, digest);
                 });
}

void GitClientApp::discard_lines(ChangeSelection change, std::span<SelectedLine const> lines,
                                 std::optional<uint64_t> digest)
{
    if (!digest)
        digest = shown_digest_of(m_state, change, lines);
    FileEntry const* entry = discard_target(change);
    if (!entry)
        return;
    std::string const what = std::to_string(lines.size()) +
                             (lines.size() == 1 ? " line of " : " lines of ") + entry->path;
    finish_discard(git_client::discard_lines(*m_state.repo_path, entry_path(*entry), lines, digest),
                   what);
}

void GitClientApp::pick_line(size_t index, bool extend)
{
    FileDiff const* diff = selected_diff(m_state);
    if (!diff)
        return;
    if (extend && m_state.line_anchor)
        extend_picked_lines(m_state, *diff, index);
    else
        toggle_picked_line(m_state, *diff, index);
}

void GitClientApp::drop_picked_lines()
{
    if (!m_state.picked_lines.empty() &&
        m_state.pending_discard.kind == PendingDiscard::Kind::DiscardHunk)
        m_state.pending_discard = PendingDiscard::nothing();
    clear_picked_lines(m_state);
}

void GitClientApp::stage_picked_lines()
{
    FileDiff const* diff = selected_diff(m_state);
    if (!diff || !m_state.selection)
        return;
    auto const lines = picked_selection(m_state, *diff);
    if (lines.empty())
        return;
    stage_lines(*m_state.selection, lines);
}

void GitClientApp::arm_or_discard_picked_lines()
{
    FileDiff const* diff = selected_diff(m_state);
    if (!diff || !m_state.selection || m_state.selection->list != ChangeArea::Unstaged ||
        m_state.picked_lines.empty() || m_state.picked_lines.front() >= diff->lines.size())
        return;
    // Armed from any hunk holding picked lines, by its button or by this key.
    auto const& pending = m_state.pending_discard;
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
    m_state.pending_discard = PendingDiscard::nothing();
    FileDiff const* diff = selected_diff(m_state);
    if (!diff || !m_state.selection || m_state.selection->list != ChangeArea::Unstaged)
        return;
    auto const lines = picked_selection(m_state, *diff);
    if (lines.empty())
        return;
    discard_lines(*m_state.selection, lines);
}

// History.

void GitClientApp::select_commit(size_t index)
{
    if (index >= m_state.snapshot.commits.size())
        return;
    m_state.selected_commit = index;
    m_state.detail_scroll = 0;
}

// Branches.

void GitClientApp::create_branch()
{
    if (remote_busy_guard(*this))
        return;
    std::string const name(trim_ascii_space(m_state.branch_input.text()));
    if (name.empty() || !m_state.repo_path)
        return;
    finish_local_operation(
        git_client::create_branch(*m_state.repo_path, name, std::nullopt, CheckOut::Yes));
}

void GitClientApp::checkout_branch(std::string const& name)
{
    if (remote_busy_guard(*this) || !m_state.repo_path)
        return;
    finish_local_operation(git_client::checkout_branch(*m_state.repo_path, name));
}

void GitClientApp::delete_branch(std::string const& name)
{
    if (remote_busy_guard(*this) || !m_state.repo_path)
        return;
    finish_local_operation(git_client::delete_branch(*m_state.repo_path, name));
}

void GitClientApp::apply_stash(size_t index)
{
    if (remote_busy_guard(*this) || !m_state.repo_path)
        return;
    finish_local_operation(git_client::stash_apply(*m_state.repo_path, index));
}

void GitClientApp::save_stash(std::string const& message)
{
    if (remote_busy_guard(*this) || !m_state.repo_path)
        return;
    auto saved = git_client::stash_save(*m_state.repo_path, message);
    if (saved.is_error()) {
        m_state.status_message = user_text(saved.error());
        return;
    }
    clear_status_line(m_state);
    reload_snapshot();
}

void GitClientApp::start_remote(RemoteKind kind, std::optional<std::string> remote,
                                std::optional<LifecycleHandle> lifecycle)
{
    if (!m_state.repo_path && !lifecycle) {
        // The demonstration repository has no network: pull and push only settle the counts.
        if (kind == RemoteKind::Pull)
            sample_pull(m_state.snapshot);
        else if (kind == RemoteKind::Push)
            sample_push(m_state.snapshot);
        return;
    }
    auto started = start_remote_job(*this, kind, std::move(remote), lifecycle, m_remote_operation);
    if (started.is_error()) {
        m_state.status_message = user_text(started.error());
        return;
    }
    clear_status_line(m_state);
}

// Typed operations.

std::string_view GitClientApp::operation_type() const
{
    return git_client::operation_kind;
}

std::string_view GitClientApp::operation_kind() const
{
    return git_client::operation_kind;
}

std::optional<zarn_actions::Resource> GitClientApp::resources()
{
    if (m_state.no_repository)
        return std::nullopt;
    Settings const settings = m_document ? read_settings(*m_document) : m_state.settings.settings;
    return build_resource_tree(m_state.snapshot, settings);
}

void GitClientApp::run_checked_operation(CheckedOperation const& checked)
{
    auto change = [&] { return ChangeSelection{checked.change->area, checked.change->index}; };
    // The checks have read the line list and the hunk already.
    auto lines = [](std::string const& text) {
        auto parsed = parse_shown_lines(text);
        return parsed.is_error() ? ShownLines{} : parsed.release_value();
    };
    auto hunk = [](std::string const& text) { return parse_shown_hunk(text).release_value(); };
    std::visit(
        Overloaded{
            [&](ShowChanges const&) { set_screen(Screen::Changes); },
            [&](ShowHistory const&) { set_screen(Screen::History); },
            [&](ShowBranches const&) { set_screen(Screen::Branches); },
            [&](OpenChange const&) {
                set_screen(Screen::Changes);
                select_change(change());
            },
            [&](OpenCommit const&) {
                set_screen(Screen::History);
                select_commit(*checked.commit_index);
            },
            [&](StageAll const&) { stage_all(); },
            [&](UnstageAll const&) { unstage_all(); },
            [&](StageFile const&) { stage_file(change()); },
            [&](UnstageFile const&) { stage_file(change()); },
            [&](DiscardFile const&) { discard_file(change()); },
            [&](Commit const& operation) {
                m_state.commit_input.set_text(operation.message);
                commit();
            },
            [&](CreateBranch const& operation) {
                m_state.branch_input.set_text(operation.name);
                create_branch();
            },
            [&](CheckoutBranch const& operation) { checkout_branch(operation.name); },
            [&](DeleteBranch const& operation) { delete_branch(operation.name); },
            [&](SaveStash const& operation) { save_stash(operation.message); },
            [&](ApplyStash const& operation) { apply_stash(operation.index); },
            // Refused by the checks: they start through the lifecycle-aware entry.
            [&](Fetch const&) {},
            [&](Pull const&) {},
            [&](Push const&) {},
            [&](UndoDiscard const&) { undo_discard(); },
            [&](StageLines const& operation) {
                auto shown = lines(operation.lines);
                stage_lines(change(), shown.lines, shown.digest);
            },
            [&](UnstageLines const& operation) {
                auto shown = lines(operation.lines);
                stage_lines(change(), shown.lines, shown.digest);
            },
            [&](DiscardLines const& operation) {
                auto shown = lines(operation.lines);
                discard_lines(change(), shown.lines, shown.digest);
            },
            [&](StageHunk const& operation) { stage_shown_hunk(change(), hunk(operation.hunk)); },
            [&](UnstageHunk const& operation) { stage_shown_hunk(change(), hunk(operation.hunk)); },
            [&](DiscardHunk const& operation) {
                discard_shown_hunk(change(), hunk(operation.hunk));
            },
        },
        checked.operation);
}

zarn_actions::OperationResult
GitClientApp::execute_operation(zarn_actions::OperationType operation_type, std::string_view kind,
                                std::string_view json)
{
    std::string const busy = zarn_ui::i18n::I18nManager::lookup("git-remote-busy");
    OperationEnvironment const environment{m_state.snapshot, m_state.repo_path.has_value(),
                                           m_state.remote_job.is_running(), busy};
    auto checked = check_dispatched_operation(operation_type, kind, json, environment);
    if (std::holds_alternative<NotHandled>(checked))
        return zarn_actions::NotHandled{};
    if (auto const* refused = std::get_if<Refused>(&checked))
        return zarn_actions::Failed{refused->message};

    auto const& operation = std::get<CheckedOperation>(checked);
    bool const repository_command = operation_type == zarn_actions::OperationType::Repository;
    if (repository_command)
        clear_status_line(m_state);
    run_checked_operation(operation);
    if (repository_command && m_state.status_message)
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
