#pragma once

#include "base/result.h"

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace git_client {

// Which side of a diff a selected line is on, and so which number names it: a removed line
// by its number in the old file, an added line by its number in the new file.
enum class LineSide : uint8_t {
    Removed = 0,
    Added = 1,
};

// One changed line picked by the user.
struct SelectedLine {
    LineSide side = LineSide::Added;
    uint32_t number = 0;

    auto operator<=>(SelectedLine const&) const = default;
    bool operator==(SelectedLine const&) const = default;
};

// Why a line list was refused (carried as the error's own code).
enum class LineSelectionError : uint8_t {
    Malformed = 0,
    Empty = 1,
    TooLarge = 2,
};

// The most lines one list may select; ranges are expanded, so this bounds the memory a
// hand-written "+1-4000000000" could ask for.
inline constexpr size_t max_selected_lines = 1'000'000;

// Reads the text form of a selection: entries separated by ',', each a sign and a 1-based
// line number ("-7", "+12") or a sign and an inclusive range ("+12-15"); blanks around
// entries are allowed. Returns the lines sorted (removed before added, each by number)
// without repeats. Fails with a message naming the bad entry.
[[nodiscard]] Result<std::vector<SelectedLine>> parse_line_selection(std::string_view text);

// The text form of `lines` as parse_line_selection reads it, consecutive numbers of one side
// written as a range: "-7,+12-13".
std::string format_line_selection(std::span<SelectedLine const> lines);

// `lines` sorted as parse_line_selection returns them, repeats removed.
std::vector<SelectedLine> normalized_selection(std::span<SelectedLine const> lines);

} // namespace git_client
