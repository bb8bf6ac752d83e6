#pragma once

#include "git/graph.h"
#include "git/snapshot.h"
#include "remote/remote_job.h"
#include "runtime/ui/geometry.h"
#include "runtime/ui/nav_split.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/text_input.h"
#include "sample/sample_operations.h"
#include "settings/settings_sync.h"
#include "ui/diff_view_cache.h"
#include "ui/file_view.h"
#include "ui/history_view.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git_client {

enum class Screen : uint8_t {
    Changes = 0,
    History = 1,
    Branches = 2,
    File = 3,
};

enum class Focus : uint8_t {
    CommitMessage = 0,
    BranchName = 1,
    RepositoryPath = 2,
    HistoryFilter = 3,
    NoFocus = 255,
};

// A discard waiting for its confirming second press.
struct PendingDiscard {
    enum class Kind : uint8_t {
        DiscardFile = 0,
        DiscardHunk = 1,
        NothingPending = 2,
    };
    Kind kind = Kind::NothingPending;
    // The hunk number while kind is DiscardHunk.
    size_t hunk = 0;

    static PendingDiscard nothing() { return {}; }
    static PendingDiscard file() { return {Kind::DiscardFile, 0}; }
    static PendingDiscard hunk_number(size_t n) { return {Kind::DiscardHunk, n}; }

    bool is_file() const { return kind == Kind::DiscardFile; }
    bool is_hunk(size_t n) const { return kind == Kind::DiscardHunk && hunk == n; }
    bool operator==(PendingDiscard const&) const = default;
};

// One hunk button of the diff view: the hunk it acts on and whether it discards.
struct HunkButton {
    size_t hunk = 0;
    bool discard = false;

    bool operator==(HunkButton const&) const = default;
};

// Sizes the painters measured in the last frame, read by scrolling and input handling. The
// initial values hold until the first paint.
struct PaintMetrics {
    double header_height = 56;
    // One row of the header (its first row's height).
    double header_row_height = 36;
    // The diff pane's header row (file title, counts, "Discard file").
    double diff_header_height = 36;
    double diff_row_height = 18;
    double history_row_height = 68;
    double history_row_gap = 4;
    // The visible heights of the scrolled panes as last painted.
    double file_list_visible_height = 0;
    double diff_visible_height = 0;
    double history_visible_height = 0;
    double detail_visible_height = 0;
    double file_history_visible_height = 0;
    double file_pane_visible_height = 0;
    // The File screen's history rows.
    double file_row_height = 52;
    // The diff view's line metrics: text top within a row, the old and new line-number
    // columns' right edges and where marker and text begin (all from the body's left edge),
    // and the inset they were laid out with.
    double diff_text_offset = 1.1875;
    double diff_number_width = 40;
    double diff_gutter_width = 84;
    double diff_text_start = 96;
    double diff_inset = 4;
};

// Everything the window shows and remembers between frames. The application object owns one;
// painters read it (and record their metrics into it), command handlers change it.
struct ViewState {
    ViewState();

    // Repository.
    RepositorySnapshot snapshot;
    FileDiffTable diffs;
    CommitGraph graph;
    // The open repository's display path; none for the demonstration repository or the
    // no-repository page.
    std::optional<std::string> repo_path;
    bool no_repository = false;

    // Text inputs.
    zarn_ui::widget::text_input::TextInput commit_input;
    zarn_ui::widget::text_input::TextInput branch_input;
    zarn_ui::widget::text_input::TextInput path_input;
    zarn_ui::widget::text_input::TextInput filter_input;

    // Navigation and selection.
    Screen screen = Screen::Changes;
    Focus focus = Focus::NoFocus;
    // The selected changed file: its list and position there; none when every list is empty.
    std::optional<ChangeSelection> selection;
    // The selected commit's position in the history list as shown (shown_commits).
    size_t selected_commit = 0;
    PendingDiscard pending_discard;
    double file_list_scroll = 0;
    double diff_scroll = 0;
    double history_scroll = 0;
    double detail_scroll = 0;
    double file_history_scroll = 0;
    double file_pane_scroll = 0;
    zarn_ui::Point pointer;
    std::optional<HunkButton> hovered_hunk;
    std::optional<RemoteKind> hovered_remote;

    // The navigation flap.
    zarn_ui::widget::nav_split::FlapState flap;
    std::optional<bool> flap_override;
    bool flap_default_open = true;
    // Whether the last layout found the window wide (the flap pushes the content).
    bool wide = true;
    zarn_ui::scene::Clock::time_point last_frame{};

    // Diff settings and their tie to the stored copy.
    SettingsSync settings;

    // The History screen's pages, filter and the selected commit's changes.
    HistoryView history;
    // The File screen's file, its history and blame.
    FileView file;

    // Messages and background work.
    // The last operation's error, shown in the status line until the next operation.
    std::optional<std::string> status_message;
    // What the last operation did when the user should hear of it ("Restored a.txt"); shown
    // like the error, in the plain colour, and never taken for a failure.
    std::optional<std::string> status_notice;
    RemoteJob remote_job;

    // Paint results.
    zarn_ui::Rect content_rect;
    PaintMetrics metrics;
    // The text the status line showed in the last frame.
    std::string status_text;
    // The diff view's highlighted lines and side-by-side rows, kept per installed snapshot.
    DiffViewCache diff_cache;
    // Changed lines picked in the unified diff's gutter, as indexes into the selected diff's
    // lines (sorted, no repeats); cleared whenever another diff or snapshot is shown.
    std::vector<size_t> picked_lines;
    // The line a Shift-click or a drag over the gutter extends the picked lines from.
    std::optional<size_t> line_anchor;
    // A primary button went down on the gutter and has not been released yet.
    bool dragging_lines = false;
};

// The selected changed file, or null when nothing is selected.
FileEntry const* selected_change(ViewState const& state);

// The diff of the selected file (its staged side when it sits in the staged list), or null.
FileDiff const* selected_diff(ViewState const& state);

// The diff the window shows for the changed file at `change`, or null.
FileDiff const* change_diff(ViewState const& state, ChangeSelection change);

// Selects the changed file at `change` when the snapshot lists one there: the diff shows from
// its top, picked lines go when the file changes, and a discard waiting for its second press
// is disarmed.
void select_change(ViewState& state, ChangeSelection change);

// Selects the commit at `index` of the history list as shown when there is one, its details
// from the top.
void select_commit(ViewState& state, size_t index);

// The selected commit, or null when there are no commits.
CommitEntry const* selected_commit_entry(ViewState const& state);

// The number of changed files in all three lists.
size_t pending_change_count(RepositorySnapshot const& snapshot);

// Replaces the snapshot, diffs and graph (computed here when the load brought none for these
// commits), selects the first changed file and resets the diff scroll. The selected commit is
// kept unless it is past the new history. The history list's pages and filter results stay
// while the history is the same (same_history); else they are dropped, to be read again.
void install_snapshot(ViewState& state, LoadedSnapshot loaded);

// Installs a snapshot that an automatic reload read, keeping what the user was looking at: the
// same file (by exact path and area) stays selected while it is still listed, the same commit
// (by id) on History, and the scroll offsets stay where the new content allows. A discard
// waiting for its second press, and the picked lines, stay only while the selected file's diff
// is unchanged.
void install_snapshot_keeping_view(ViewState& state, LoadedSnapshot loaded);

// How far the selected file's diff can scroll down, as the last frame measured it.
double diff_scroll_limit(ViewState const& state);

// How far the history list can scroll down, as the last frame measured it.
double history_scroll_limit(ViewState const& state);

// Forgets the status line's error and notice, so that it counts the pending changes again.
void clear_status_line(ViewState& state);

// "Staged", "Unstaged" or "Untracked", as semantic-node ids name the areas.
std::string_view area_word(ChangeArea area);

// "A", "M", "D", "R", "?" or "!".
std::string_view change_letter(ChangeKind kind);

} // namespace git_client
