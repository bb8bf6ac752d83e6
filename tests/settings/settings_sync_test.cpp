/*
 * Checks how SettingsSync carries the diff settings between the state document and the window.
 * `starting` builds the first state from whether a split layout was requested. The first `tick`
 * reads the document, shows the result and writes all four keys back in their stored form, with
 * the layout forced to split under an override. Later ticks only read, so values written by others
 * show up and mistyped ones stay stored. `from_environment` takes the override from whether
 * GIT_CLIENT_SPLIT is set.
 */
#include "settings/settings_sync.h"

#include "tests/settings/state_document.h"
#include "tests/support/case_name.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace git_client {
namespace {

using nlohmann::json;
using testing::document_from_json;
using testing::stored_json;

// Builds the whole expected document: one "settings" map holding all four keys, with the layout
// spelled by `layout_name`. For example, (Split, true, false, true) gives
// {"settings":{"diff_layout":"split","show_whitespace":true,"syntax_highlight":false,"wrap_lines":true}}.
json stored_settings(DiffLayout layout, bool whitespace, bool syntax, bool wrap)
{
    return json({{"settings",
                  {{"diff_layout", layout_name(layout)},
                   {"show_whitespace", whitespace},
                   {"syntax_highlight", syntax},
                   {"wrap_lines", wrap}}}});
}

// Before any tick, the override changes only the layout from the defaults, and neither state
// counts as synced.
TEST(SettingsSyncTest, StartingValues)
{
    auto plain = SettingsSync::starting(false);
    EXPECT_EQ(plain.settings, Settings{});
    EXPECT_FALSE(plain.layout_override);
    EXPECT_FALSE(plain.settings_synced);

    auto split = SettingsSync::starting(true);
    EXPECT_EQ(split.settings, (Settings{DiffLayout::Split, false, true, false}));
    EXPECT_TRUE(split.layout_override);
    EXPECT_FALSE(split.settings_synced);
}

// GIT_CLIENT_SPLIT counts as set whatever its value, the empty text and "0" included.
TEST(SettingsSyncTest, OverrideFollowsWhetherTheVariableIsSet)
{
    // Clears any value inherited from the shell running the tests, so the unset case is really
    // tested.
    ASSERT_EQ(unsetenv("GIT_CLIENT_SPLIT"), 0);
    EXPECT_FALSE(split_layout_requested());
    EXPECT_FALSE(SettingsSync::from_environment().layout_override);
    // "0", "no" and "" would read as false if the value were parsed, so they show that only
    // presence matters.
    for (char const* value : {"1", "", "0", "no"}) {
        ASSERT_EQ(setenv("GIT_CLIENT_SPLIT", value, 1), 0);
        EXPECT_TRUE(split_layout_requested()) << '"' << value << '"';
        auto sync = SettingsSync::from_environment();
        EXPECT_TRUE(sync.layout_override) << '"' << value << '"';
        EXPECT_EQ(sync.settings.diff_layout, DiffLayout::Split) << '"' << value << '"';
    }
    // Removes the variable so later tests in the same process start without it.
    ASSERT_EQ(unsetenv("GIT_CLIENT_SPLIT"), 0);
}

// The first tick: what the window shows and what is stored afterwards.
struct FirstTickCase {
    char const* name;
    // Passed to `starting` as the override.
    bool split_requested;
    // JSON text of the state document before the tick.
    char const* document;
    // What `sync.settings` must hold after the tick.
    Settings shown;
    // The whole document expected after the tick, so any stray key written would fail the
    // comparison.
    json stored;
};

// Every case stores all four keys after the first tick. Unreadable values are stored as their
// defaults, for example "Split" is stored as "unified" and a scalar "settings" is replaced by a
// full map.
FirstTickCase const first_tick_cases[] = {
    {"empty document", false, "{}", Settings{},
     stored_settings(DiffLayout::Unified, false, true, false)},
    {"stored values are taken", false,
     R"({"settings":{"diff_layout":"split","show_whitespace":true,"syntax_highlight":false,"wrap_lines":true}})",
     Settings{DiffLayout::Split, true, false, true},
     stored_settings(DiffLayout::Split, true, false, true)},
    {"capitalised layout is normalised", false, R"({"settings":{"diff_layout":"Split"}})",
     Settings{}, stored_settings(DiffLayout::Unified, false, true, false)},
    {"boolean layout is normalised", false, R"({"settings":{"diff_layout":false}})", Settings{},
     stored_settings(DiffLayout::Unified, false, true, false)},
    {"text where a boolean belongs", false, R"({"settings":{"syntax_highlight":"false"}})",
     Settings{}, stored_settings(DiffLayout::Unified, false, true, false)},
    {"scalar settings become a map", false, R"({"settings":"split"})", Settings{},
     stored_settings(DiffLayout::Unified, false, true, false)},
    {"override on an empty document", true, "{}", Settings{DiffLayout::Split, false, true, false},
     stored_settings(DiffLayout::Split, false, true, false)},
    {"override beats a stored unified layout", true, R"({"settings":{"diff_layout":"unified"}})",
     Settings{DiffLayout::Split, false, true, false},
     stored_settings(DiffLayout::Split, false, true, false)},
    // Starting side by side changes the layout only; the other preferences survive.
    {"override keeps the other stored values", true,
     R"({"settings":{"diff_layout":"unified","show_whitespace":true,"syntax_highlight":false,"wrap_lines":true}})",
     Settings{DiffLayout::Split, true, false, true},
     stored_settings(DiffLayout::Split, true, false, true)},
};

class SettingsFirstTickTest : public ::testing::TestWithParam<FirstTickCase> {};

TEST_P(SettingsFirstTickTest, ShowsAndStores)
{
    auto const& c = GetParam();
    auto doc = document_from_json(c.document);
    auto sync = SettingsSync::starting(c.split_requested);
    // This first tick both reads and writes the document.
    sync.tick(*doc);
    EXPECT_TRUE(sync.settings_synced);
    EXPECT_EQ(sync.settings, c.shown);
    // Compares the full document, not just the settings map.
    EXPECT_EQ(stored_json(*doc), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Documents, SettingsFirstTickTest, ::testing::ValuesIn(first_tick_cases),
                         testing::CaseName{});

TEST(SettingsSyncTest, LaterTicksFollowTheDocument)
{
    // Runs with and without the override to show that the override only affects the first tick.
    for (bool split_requested : {false, true}) {
        auto doc = zarn_ui::persist::Store::in_memory();
        auto sync = SettingsSync::starting(split_requested);
        // The first tick creates the "settings" map that `put_text` below writes into.
        sync.tick(*doc);

        // Automation (or another writer) changes the stored copy; the next tick shows it,
        // the layout override included.
        ASSERT_OK(apply_settings_action(*doc, SetDiffLayout{"unified"}));
        ASSERT_OK(apply_settings_action(*doc, SetWrapLines{true}));
        sync.tick(*doc);
        // The layout is Unified even when split was requested, so later ticks do not reapply the
        // override.
        EXPECT_EQ(sync.settings, (Settings{DiffLayout::Unified, false, true, true}))
            << split_requested;

        // A later tick never writes: a mistyped value reads as its default and stays stored.
        ASSERT_OK(doc->put_text(doc->root().child("settings"), "show_whitespace", "yes"));
        sync.tick(*doc);
        // "yes" is text, not a boolean, so it reads as the default false.
        EXPECT_FALSE(sync.settings.show_whitespace);
        // The text is still stored, which shows the tick did not write.
        EXPECT_EQ(stored_json(*doc)["settings"]["show_whitespace"], "yes");
    }
}

// The stored copy persists across runs: a document flushed to its file and opened again
// starts the next window with the same settings.
TEST(SettingsSyncTest, SettingsSurviveARestart)
{
    testing::TempDir dir;
    auto const file = dir.path() / "state.json";
    {
        auto doc = zarn_ui::persist::Store::open_file(file);
        ASSERT_OK(doc);
        auto sync = SettingsSync::starting(false);
        // Ticks once before the actions, as the window does, so the defaults are written first.
        sync.tick(*doc.value());
        ASSERT_OK(apply_settings_action(*doc.value(), SetShowWhitespace{true}));
        ASSERT_OK(apply_settings_action(*doc.value(), SetDiffLayout{"split"}));
        // Writes the document to the file that the second `open_file` reads.
        ASSERT_OK(doc.value()->flush());
    }
    auto doc = zarn_ui::persist::Store::open_file(file);
    ASSERT_OK(doc);
    auto sync = SettingsSync::starting(false);
    sync.tick(*doc.value());
    // The two stored changes come back, and syntax highlighting and wrapping keep their defaults,
    // true and false.
    EXPECT_EQ(sync.settings, (Settings{DiffLayout::Split, true, true, false}));
}

} // namespace
} // namespace git_client
