#pragma once

#include "diff/file_diff.h"
#include "git/blame.h"
#include "git/snapshot.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace git_client {

struct ViewState;

// What the File screen's pane shows for the chosen file.
enum class FilePane : uint8_t {
    // The selected history row's diff of the file.
    Diff = 0,
    // Who last changed each line.
    Blame = 1,
};

// The File screen: one file's history (the commits that changed it, following renames) and its
// blame, read in the background.
struct FileView {
    // The file, as the repository stores its path; empty while none is chosen.
    std::string path;
    // The commit the history starts from and the blame is first taken at; none: HEAD, and the
    // working copy for the blame.
    std::optional<std::string> start;
    FilePane pane = FilePane::Diff;

    // The history, newest first, with the path the file had in each commit.
    std::vector<CommitEntry> history;
    std::vector<std::string> history_paths;
    bool history_loading = false;
    // The history asked for: path and start.
    std::string history_key;
    std::optional<std::string> history_error;
    size_t selected = 0;

    // The selected row's diff of the file.
    std::string diff_key;
    bool diff_loading = false;
    std::optional<FileDiff> diff;
    std::optional<std::string> diff_error;

    // Where the blame is taken: the commit (none: the working copy) and the path the file has
    // there; "Blame the parent" moves both back.
    std::optional<std::string> blame_commit;
    std::string blame_path;
    bool ignore_whitespace = false;
    std::string blame_key;
    bool blame_loading = false;
    Blame blame;
    std::optional<std::string> blame_error;
    // The blamed lines as a diff of context lines (original line numbers on the left), for
    // the diff view's code column and highlighting.
    std::optional<FileDiff> blame_text;
};

// The File screen's scroll offsets are the view state's file_history_scroll and file_pane_scroll.

// The key that names a blame request.
std::string blame_request_key(FileView const& file);

// Chooses `path` for the File screen, its history from `start` (none: HEAD) and the blame
// there (none: the working copy); everything read for another file is dropped. The pane shows
// from its top.
void choose_file(ViewState& state, std::string path, std::optional<std::string> start,
                 FilePane pane);

// Takes a blame (partial or whole) into the view: its blocks, and its lines as text.
void take_blame(FileView& file, Blame blame, bool finished);

// The blame block that covers line `line` (0-based), or null.
BlameBlock const* blame_block_at(Blame const& blame, size_t line);

// How far the File screen's pane and list can scroll down.
double file_pane_scroll_limit(ViewState const& state);
double file_history_scroll_limit(ViewState const& state);

// The commit id that stands for lines not committed yet.
inline constexpr std::string_view uncommitted_id = "0000000000000000000000000000000000000000";

} // namespace git_client
