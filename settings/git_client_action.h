#pragma once

#include <string>
#include <variant>

namespace git_client {

// A change of one display setting, as the window or automation asks for it. The variant's
// index is the action's number: SetDiffLayout 0, SetShowWhitespace 1, SetSyntaxHighlight 2,
// SetWrapLines 3.

// `layout` is "split" or "unified"; any other text is stored as "unified".
struct SetDiffLayout {
    std::string layout;

    bool operator==(SetDiffLayout const&) const = default;
};

struct SetShowWhitespace {
    bool on = false;

    bool operator==(SetShowWhitespace const&) const = default;
};

struct SetSyntaxHighlight {
    bool on = false;

    bool operator==(SetSyntaxHighlight const&) const = default;
};

struct SetWrapLines {
    bool on = false;

    bool operator==(SetWrapLines const&) const = default;
};

using GitClientAction =
    std::variant<SetDiffLayout, SetShowWhitespace, SetSyntaxHighlight, SetWrapLines>;

} // namespace git_client
