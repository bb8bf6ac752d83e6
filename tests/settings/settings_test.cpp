/*
 * Checks the settings functions against a persisted state document. `read_settings` only reads:
 * each missing or mistyped key takes its own default. `load_settings` gives the same value but
 * replaces a non-map "settings" entry with an empty map. `save_settings` writes all four keys and
 * leaves other keys alone, while `apply_settings_action` writes just the key of its action and
 * creates the map if needed. Layout text becomes Split only when it is exactly "split".
 */
#include "settings/settings.h"

#include "tests/settings/state_document.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace git_client {

// Found by argument-dependent lookup, so GoogleTest prints a Settings in failure messages.
// Booleans print as 1 or 0 because no boolalpha is set.
void PrintTo(Settings const& s, std::ostream* out)
{
    *out << "{" << layout_name(s.diff_layout) << ", show_whitespace=" << s.show_whitespace
         << ", syntax_highlight=" << s.syntax_highlight << ", wrap_lines=" << s.wrap_lines << "}";
}

namespace {

using nlohmann::json;
using testing::document_from_json;
using testing::stored_json;

// A value-initialised Settings. The next test pins it to Unified with only syntax highlighting on.
constexpr Settings defaults{};

// The arguments follow the aggregate's field order: layout, whitespace, syntax, wrap.
Settings make(DiffLayout layout, bool whitespace, bool syntax, bool wrap)
{
    return Settings{layout, whitespace, syntax, wrap};
}

TEST(SettingsTest, DefaultsAreUnifiedWithHighlightingOnly)
{
    EXPECT_EQ(defaults, make(DiffLayout::Unified, false, true, false));
}

// Parsing matches exactly. Case changes, surrounding spaces, the empty text and other names all
// fall back to Unified.
TEST(SettingsTest, LayoutNamesAndParsing)
{
    EXPECT_EQ(layout_name(DiffLayout::Unified), "unified");
    EXPECT_EQ(layout_name(DiffLayout::Split), "split");

    struct Case {
        char const* text;
        DiffLayout expected;
    };
    Case const cases[] = {
        {"split", DiffLayout::Split},    {"unified", DiffLayout::Unified},
        {"Split", DiffLayout::Unified},  {"SPLIT", DiffLayout::Unified},
        {" split", DiffLayout::Unified}, {"split ", DiffLayout::Unified},
        {"", DiffLayout::Unified},       {"side-by-side", DiffLayout::Unified},
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_layout(c.text), c.expected) << '"' << c.text << '"';
}

// What a stored document reads as: missing and mistyped values take their field's default.
struct ReadCase {
    char const* name;
    // JSON text of the whole document.
    char const* document;
    // What both `read_settings` and `load_settings` must return.
    Settings expected;
};

// Each field falls back to its default on its own. In "one good value among bad ones", only
// syntax_highlight holds a real boolean, so it alone keeps its stored false. A "settings" entry
// that is not a map, or keys placed at the root, give all defaults.
ReadCase const read_cases[] = {
    {"empty document", "{}", defaults},
    {"empty settings map", R"({"settings":{}})", defaults},
    {"every value set",
     R"({"settings":{"diff_layout":"split","show_whitespace":true,"syntax_highlight":false,"wrap_lines":true}})",
     make(DiffLayout::Split, true, false, true)},
    {"explicit defaults",
     R"({"settings":{"diff_layout":"unified","show_whitespace":false,"syntax_highlight":true,"wrap_lines":false}})",
     defaults},
    {"only the layout", R"({"settings":{"diff_layout":"split"}})",
     make(DiffLayout::Split, false, true, false)},
    {"capitalised layout", R"({"settings":{"diff_layout":"Split"}})", defaults},
    {"layout as boolean", R"({"settings":{"diff_layout":true}})", defaults},
    {"layout as number", R"({"settings":{"diff_layout":1}})", defaults},
    {"layout as map", R"({"settings":{"diff_layout":{"split":true}}})", defaults},
    {"booleans as text",
     R"({"settings":{"show_whitespace":"true","syntax_highlight":"false","wrap_lines":"true"}})",
     defaults},
    {"booleans as numbers",
     R"({"settings":{"show_whitespace":1,"syntax_highlight":0,"wrap_lines":1}})", defaults},
    {"booleans as null",
     R"({"settings":{"show_whitespace":null,"syntax_highlight":null,"wrap_lines":null}})",
     defaults},
    {"one good value among bad ones",
     R"({"settings":{"diff_layout":[],"show_whitespace":"yes","syntax_highlight":false,"wrap_lines":{}}})",
     make(DiffLayout::Unified, false, false, false)},
    {"unknown keys beside the values", R"({"settings":{"theme":"dark","wrap_lines":true}})",
     make(DiffLayout::Unified, false, true, true)},
    {"settings as text", R"({"settings":"split"})", defaults},
    {"settings as boolean", R"({"settings":true})", defaults},
    {"settings as list", R"({"settings":[{"diff_layout":"split"}]})", defaults},
    {"values at the root instead", R"({"diff_layout":"split","wrap_lines":true})", defaults},
};

class SettingsReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsReadTest, ReadAndLoadAgree)
{
    auto const& c = GetParam();
    auto doc = document_from_json(c.document);
    // Both functions are compared on their value only; what `load_settings` writes is checked in a
    // later test.
    EXPECT_EQ(read_settings(*doc), c.expected);
    EXPECT_EQ(load_settings(*doc), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Documents, SettingsReadTest, ::testing::ValuesIn(read_cases),
                         testing::CaseName{});

// Even documents that `load_settings` would rewrite (a text "settings", a capitalised layout) stay
// the same under `read_settings`.
TEST(SettingsTest, ReadingChangesNothing)
{
    for (char const* text : {"{}", R"({"settings":"split","other":{"a":"b"}})",
                             R"({"settings":{"diff_layout":"Split"}})"}) {
        auto doc = document_from_json(text);
        // Snapshot of the whole document, other keys included.
        auto const before = stored_json(*doc);
        (void)read_settings(*doc);
        EXPECT_EQ(stored_json(*doc), before) << text;
        // Reading must not mark the document for flushing.
        EXPECT_FALSE(doc->is_dirty()) << text;
    }
}

// Non-map values (text, number) are replaced by an empty map, not one filled with defaults.
// Sibling keys such as "window" are kept, and an existing map is not normalised, so "Split" stays.
TEST(SettingsTest, LoadCreatesTheSettingsMapInPlaceOfAnythingElse)
{
    struct Case {
        char const* document;
        json expected;
    };
    Case const cases[] = {
        {"{}", json{{"settings", json::object()}}},
        {R"({"settings":"split"})", json{{"settings", json::object()}}},
        {R"({"settings":7,"window":{"width":"800"}})",
         json{{"settings", json::object()}, {"window", {{"width", "800"}}}}},
        // An existing map is kept as it is, unknown keys included.
        {R"({"settings":{"diff_layout":"Split","theme":"dark"}})",
         json{{"settings", {{"diff_layout", "Split"}, {"theme", "dark"}}}}},
    };
    for (auto const& c : cases) {
        auto doc = document_from_json(c.document);
        // The returned value is still the defaults, because the map is empty or holds only
        // unreadable values.
        EXPECT_EQ(load_settings(*doc), defaults) << c.document;
        EXPECT_EQ(stored_json(*doc), c.expected) << c.document;
    }
}

// When the map already exists, `settings_map` returns a handle to it with path {"settings"} and
// writes nothing.
TEST(SettingsTest, SettingsMapReturnsTheExistingMap)
{
    auto doc = document_from_json(R"({"settings":{"wrap_lines":true}})");
    auto map = settings_map(*doc);
    ASSERT_OK(map);
    EXPECT_EQ(map.value().path(), std::vector<std::string>{"settings"});
    EXPECT_FALSE(doc->is_dirty());
    // Reads through the returned handle to show it refers to the stored map.
    auto value = doc->get(map.value(), "wrap_lines");
    ASSERT_OK(value);
    EXPECT_EQ(value.value().as_bool(), true);
}

// The stored form is the lower-case layout name plus three real booleans. Reading it back with
// either function returns the saved value unchanged.
TEST(SettingsTest, SaveWritesAllFourKeysInTheirStoredForm)
{
    struct Case {
        Settings settings;
        json stored;
    };
    Case const cases[] = {
        {defaults,
         {{"diff_layout", "unified"},
          {"show_whitespace", false},
          {"syntax_highlight", true},
          {"wrap_lines", false}}},
        {make(DiffLayout::Split, true, false, true),
         {{"diff_layout", "split"},
          {"show_whitespace", true},
          {"syntax_highlight", false},
          {"wrap_lines", true}}},
        {make(DiffLayout::Split, false, true, true),
         {{"diff_layout", "split"},
          {"show_whitespace", false},
          {"syntax_highlight", true},
          {"wrap_lines", true}}},
    };
    for (auto const& c : cases) {
        // An empty in-memory store, so `save_settings` must create the map itself.
        auto doc = zarn_ui::persist::Store::in_memory();
        save_settings(c.settings, *doc);
        EXPECT_EQ(stored_json(*doc), json({{"settings", c.stored}}));
        EXPECT_EQ(read_settings(*doc), c.settings);
        EXPECT_EQ(load_settings(*doc), c.settings);
    }
}

// Every mistyped key is replaced with a value of the right type. The unknown "theme" key and the
// separate "window" map are kept.
TEST(SettingsTest, SaveOverwritesMistypedValuesAndKeepsOtherKeys)
{
    auto doc = document_from_json(
        R"({"settings":{"diff_layout":true,"show_whitespace":"no","syntax_highlight":3,"wrap_lines":null,"theme":"dark"},"window":{"x":"1"}})");
    save_settings(make(DiffLayout::Unified, false, true, true), *doc);
    EXPECT_EQ(stored_json(*doc), json({{"settings",
                                        {{"diff_layout", "unified"},
                                         {"show_whitespace", false},
                                         {"syntax_highlight", true},
                                         {"wrap_lines", true},
                                         {"theme", "dark"}}},
                                       {"window", {{"x", "1"}}}}));
}

// Each action writes exactly its own key; the others keep what was stored.
TEST(SettingsTest, ActionsWriteOneKey)
{
    // Each value differs from its default, so any key an action reset to a default would show in
    // the comparison.
    json const start = {{"diff_layout", "split"},
                        {"show_whitespace", true},
                        {"syntax_highlight", false},
                        {"wrap_lines", true}};
    struct Case {
        char const* name;
        GitClientAction action;
        char const* key;
        json value;
    };
    // SetDiffLayout text is parsed like stored text, so "Split", "" and "side-by-side" are all
    // stored as "unified".
    Case const cases[] = {
        {"layout unified", SetDiffLayout{"unified"}, "diff_layout", "unified"},
        {"layout split", SetDiffLayout{"split"}, "diff_layout", "split"},
        {"layout capitalised", SetDiffLayout{"Split"}, "diff_layout", "unified"},
        {"layout empty", SetDiffLayout{""}, "diff_layout", "unified"},
        {"layout unknown", SetDiffLayout{"side-by-side"}, "diff_layout", "unified"},
        {"whitespace off", SetShowWhitespace{false}, "show_whitespace", false},
        {"whitespace on", SetShowWhitespace{true}, "show_whitespace", true},
        {"syntax on", SetSyntaxHighlight{true}, "syntax_highlight", true},
        {"syntax off", SetSyntaxHighlight{false}, "syntax_highlight", false},
        {"wrap off", SetWrapLines{false}, "wrap_lines", false},
        {"wrap on", SetWrapLines{true}, "wrap_lines", true},
    };
    for (auto const& c : cases) {
        auto doc = document_from_json(json({{"settings", start}}).dump());
        ASSERT_OK(apply_settings_action(*doc, c.action));
        // The expected document is the start with only this action's key replaced. Comparing the
        // whole document shows no other key was written.
        json expected = start;
        expected[c.key] = c.value;
        EXPECT_EQ(stored_json(*doc), json({{"settings", expected}})) << c.name;
    }
}

// Unlike `save_settings`, an action on a missing or non-map "settings" entry creates a map holding
// only its own key. Reading it back fills the other three keys with defaults.
TEST(SettingsTest, ActionCreatesTheSettingsMapWithOnlyItsKey)
{
    for (char const* text : {"{}", R"({"settings":"unified"})", R"({"settings":[1,2]})"}) {
        auto doc = document_from_json(text);
        ASSERT_OK(apply_settings_action(*doc, SetWrapLines{true}));
        EXPECT_EQ(stored_json(*doc), json({{"settings", {{"wrap_lines", true}}}})) << text;
        EXPECT_EQ(read_settings(*doc), make(DiffLayout::Unified, false, true, true)) << text;
    }
}

} // namespace
} // namespace git_client
