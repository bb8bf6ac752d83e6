#pragma once

namespace zarn_automation {
class MethodTable;
}
namespace zarn_ui::automation {
class AutomationHost;
}

namespace git_client {

// The History screen's reads for automation: "commit.show" {commit} (what a commit changed,
// with each file's patch), "history.search" {query, limit?} (the ids the filter finds, newest
// first) and "history.page" {after?, count?} (the commits of the walk after `after`, with the
// lanes the window draws for them), "file.history" {path, commit?} (the commits that changed a
// file, following renames: {commits: [{id, path}]}) and "file.blame" {path, commit?,
// ignore_whitespace?} ({lines: [{line, commit, original_line, author, time}], binary}).
void add_history_methods(zarn_automation::MethodTable& table,
                         zarn_ui::automation::AutomationHost& host);

} // namespace git_client
