/*
 * Turns libgit2's line-by-line patch printing into one text per file. git_diff_print or
 * git_patch_print calls collect_line for each line. A Collector caches the last delta seen and the
 * map entry its path chose, so a file's consecutive lines append to one string, with a map lookup
 * only when the delta changes.
 */
#include "diff/patch_texts.h"

#include "base/utf8.h"

#include <git2.h>

namespace git_client {

namespace {

// last_text points into the map. A std::map entry keeps its address while other entries are added,
// so the pointer stays valid across lookups.
struct Collector {
    std::map<std::string, std::string>& texts;
    git_diff_delta const* last_delta = nullptr;
    std::string* last_text = nullptr;
};

// 0 means no marker: header, binary and end-of-file-newline lines are appended just as libgit2
// gives their content.
char marker_for(char origin)
{
    switch (origin) {
    case GIT_DIFF_LINE_ADDITION:
        return '+';
    case GIT_DIFF_LINE_DELETION:
        return '-';
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL:
    case GIT_DIFF_LINE_BINARY:
    case GIT_DIFF_LINE_FILE_HDR:
    case GIT_DIFF_LINE_HUNK_HDR:
        return 0;
    default:
        return ' ';
    }
}

void append_lossy(std::string& out, std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        out.append(bytes);
    else
        out.append(to_utf8_lossy(bytes));
}

int collect_line(git_diff_delta const* delta, git_diff_hunk const*, git_diff_line const* line,
                 void* payload) noexcept
{
    auto& collector = *static_cast<Collector*>(payload);
    // Always returns 0, so printing never stops on this callback's account. Lines of a delta with
    // no path are dropped because last_text is then null.
    if (!delta || !line)
        return 0;
    try {
        if (delta != collector.last_delta) {
            collector.last_delta = delta;
            std::string path = delta_path(*delta);
            collector.last_text = path.empty() ? nullptr : &collector.texts[std::move(path)];
        }
        if (!collector.last_text)
            return 0;
        std::string& text = *collector.last_text;
        if (char marker = marker_for(line->origin))
            text.push_back(marker);
        if (line->content && line->content_len > 0)
            append_lossy(text, std::string_view(line->content, line->content_len));
    } catch (...) {
        // Out of memory: keep what was gathered.
        collector.last_delta = nullptr;
        collector.last_text = nullptr;
    }
    return 0;
}

} // namespace

std::string delta_path(git_diff_delta const& delta)
{
    char const* path = delta.new_file.path;
    if (!path || !*path)
        path = delta.old_file.path;
    if (!path)
        return {};
    return path;
}

std::map<std::string, std::string> collect_patch_texts(git_diff* diff)
{
    std::map<std::string, std::string> texts;
    Collector collector{texts};
    if (diff)
        (void)git_diff_print(diff, GIT_DIFF_FORMAT_PATCH, collect_line, &collector);
    return texts;
}

bool append_patch_text(git_patch* patch, std::map<std::string, std::string>& texts)
{
    // A collector of its own: the next patch's delta may sit at this one's address.
    Collector collector{texts};
    return git_patch_print(patch, collect_line, &collector) == 0;
}

} // namespace git_client
