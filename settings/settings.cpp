/*
 * Keeps the diff display settings as four keys of one "settings" map under the document root and
 * applies single-key changes that arrive as a GitClientAction. settings_map finds that map, or
 * puts a new one in its place. load_settings, save_settings and apply_settings_action all go
 * through settings_map, while read_settings only looks and never writes. Each read falls back to
 * the matching Settings default when a key is missing or holds another kind of value, so a partial
 * or mistyped map still gives a complete Settings. The layout is stored as text and always passes
 * through parse_layout and layout_name.
 */
#include "settings/settings.h"

#include <type_traits>

namespace git_client {

using zarn_ui::persist::MapHandle;
using zarn_ui::persist::Store;
using zarn_ui::persist::ValueKind;

namespace {

// Key of the map under the root; the four keys below live inside that map, not at the root.
constexpr std::string_view settings_key = "settings";
constexpr std::string_view diff_layout_key = "diff_layout";
constexpr std::string_view show_whitespace_key = "show_whitespace";
constexpr std::string_view syntax_highlight_key = "syntax_highlight";
constexpr std::string_view wrap_lines_key = "wrap_lines";

// The fallback covers two cases: a missing key, where get fails, and a value of another kind,
// where as_bool is empty. For example, the text "yes" under show_whitespace reads as the fallback,
// false.
bool read_bool(Store const& doc, MapHandle const& map, std::string_view key, bool fallback)
{
    auto value = doc.get(map, key);
    if (value.is_error())
        return fallback;
    return value.value().as_bool().value_or(fallback);
}

// Unified comes back for a missing key, a non-text value, or any text other than exactly "split".
DiffLayout read_layout(Store const& doc, MapHandle const& map)
{
    auto value = doc.get(map, diff_layout_key);
    if (value.is_error())
        return DiffLayout::Unified;
    auto text = value.value().as_text();
    return text ? parse_layout(*text) : DiffLayout::Unified;
}

Settings read_from(Store const& doc, MapHandle const& map)
{
    // A default-constructed Settings supplies each boolean's fallback, so the defaults come only
    // from the struct's initializers.
    Settings defaults;
    Settings settings;
    settings.diff_layout = read_layout(doc, map);
    settings.show_whitespace = read_bool(doc, map, show_whitespace_key, defaults.show_whitespace);
    settings.syntax_highlight =
        read_bool(doc, map, syntax_highlight_key, defaults.syntax_highlight);
    settings.wrap_lines = read_bool(doc, map, wrap_lines_key, defaults.wrap_lines);
    return settings;
}

} // namespace

std::string_view layout_name(DiffLayout layout)
{
    switch (layout) {
    case DiffLayout::Unified:
        return "unified";
    case DiffLayout::Split:
        return "split";
    }
    // Reached only when `layout` holds a value outside the two enumerators, for example one cast
    // from the byte 2.
    return "unified";
}

DiffLayout parse_layout(std::string_view text)
{
    return text == "split" ? DiffLayout::Split : DiffLayout::Unified;
}

Result<MapHandle> settings_map(Store& doc)
{
    auto existing = doc.get(doc.root(), settings_key);
    // A "settings" key that holds something other than a map falls through, and put_map replaces
    // it.
    if (existing.is_ok() && existing.value().kind == ValueKind::Map)
        return existing.value().map;
    auto created = doc.put_map(doc.root(), settings_key);
    if (created.is_error())
        return Error("put settings map", created.release_error());
    return created.release_value();
}

Settings load_settings(Store& doc)
{
    auto map = settings_map(doc);
    if (map.is_error())
        return Settings{};
    return read_from(doc, map.value());
}

Settings read_settings(Store const& doc)
{
    auto existing = doc.get(doc.root(), settings_key);
    if (existing.is_error())
        return Settings{};
    auto map = existing.value().as_map();
    if (!map)
        return Settings{};
    return read_from(doc, *map);
}

void save_settings(Settings const& settings, Store& doc)
{
    auto map = settings_map(doc);
    if (map.is_error())
        return;
    // Each key is written on its own: one refused write must not cost the others.
    (void)doc.put_text(map.value(), diff_layout_key, layout_name(settings.diff_layout));
    (void)doc.put_bool(map.value(), show_whitespace_key, settings.show_whitespace);
    (void)doc.put_bool(map.value(), syntax_highlight_key, settings.syntax_highlight);
    (void)doc.put_bool(map.value(), wrap_lines_key, settings.wrap_lines);
}

Result<void> apply_settings_action(Store& doc, GitClientAction const& action)
{
    // On failure TRY returns the map error from this function at once, so no key is written.
    MapHandle map = TRY(settings_map(doc));
    return std::visit(
        [&](auto const& change) -> Result<void> {
            using Change = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<Change, SetDiffLayout>)
                return doc.put_text(map, diff_layout_key, layout_name(parse_layout(change.layout)));
            else if constexpr (std::is_same_v<Change, SetShowWhitespace>)
                return doc.put_bool(map, show_whitespace_key, change.on);
            else if constexpr (std::is_same_v<Change, SetSyntaxHighlight>)
                return doc.put_bool(map, syntax_highlight_key, change.on);
            else {
                // Stops the build if a fifth alternative joins GitClientAction without its own
                // branch above.
                static_assert(std::is_same_v<Change, SetWrapLines>);
                return doc.put_bool(map, wrap_lines_key, change.on);
            }
        },
        action);
}

} // namespace git_client
