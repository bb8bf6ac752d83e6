/*
 * Checks message_resources, the localized texts for remote operations. Installing them into
 * I18nManager for a locale and then looking a key up must give the exact string, and each resource
 * must have the expected shape. A lookup depends on the locale installed just before it, so every
 * case installs again.
 */
#include "app/messages.h"

#include "tests/support/test_support.h"

#include <algorithm>

namespace git_client {
namespace {

using zarn_ui::i18n::I18nManager;

// Every message in both locales, byte for byte; a locale without resources falls back to
// English.
TEST(Messages, BothLocalesHoldEveryMessage)
{
    // The texts are written as UTF-8 byte escapes. fr-FR has no resource, so its lookup must
    // return the en-US text through the fallback passed to install.
    struct Case {
        char const* locale;
        char const* key;
        char const* text;
    } const cases[] = {
        {"en-US", "git-remote-running", "Working with remote\xE2\x80\xA6"},
        {"en-US", "git-remote-busy", "Wait for the current remote operation to finish."},
        {"en-US", "git-remote-worker-stopped",
         "The remote worker stopped unexpectedly. Check repository state before retrying."},
        {"de-DE", "git-remote-running", "Remote-Vorgang l\xC3\xA4uft\xE2\x80\xA6"},
        {"de-DE", "git-remote-busy", "Warte, bis der aktuelle Remote-Vorgang abgeschlossen ist."},
        {"de-DE", "git-remote-worker-stopped",
         "Der Remote-Prozess wurde unerwartet beendet. Pr\xC3\xBC"
         "fe den Repository-Zustand vor einem erneuten Versuch."},
        {"fr-FR", "git-remote-busy", "Wait for the current remote operation to finish."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.key);
        ASSERT_OK(I18nManager::install(c.locale, "en-US", message_resources()));
        EXPECT_EQ(I18nManager::lookup(c.key), c.text);
    }
}

// Each resource is the three "key = text" lines, each ending in a newline.
TEST(Messages, ResourcesAreThreeLinesEach)
{
    // Exactly two resources, with en-US first. Counting the newlines and checking the final
    // character together catch both a missing line and a missing final newline.
    ASSERT_EQ(message_resources().size(), 2u);
    EXPECT_EQ(message_resources()[0].locale, "en-US");
    EXPECT_EQ(message_resources()[1].locale, "de-DE");
    for (auto const& resource : message_resources()) {
        EXPECT_EQ(std::count(resource.text.begin(), resource.text.end(), '\n'), 3)
            << resource.locale;
        EXPECT_TRUE(resource.text.ends_with('\n')) << resource.locale;
    }
}

} // namespace
} // namespace git_client
