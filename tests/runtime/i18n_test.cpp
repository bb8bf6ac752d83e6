/*
 * Tests the static I18nManager interface: turning POSIX locale names into language-region tags,
 * choosing the system tag from the locale environment variables, and installing LocaleResource
 * texts for an active and a fallback locale that lookup consults. install changes process-wide
 * state, so each test installs what it then reads.
 */
#include "runtime/i18n.h"

#include "tests/support/test_support.h"

#include <cstdlib>

namespace zarn_ui::i18n {
namespace {

// Texts hold `key = text` lines. de-DE lacks farewell, so that lookup falls through to en-US, and
// its comment and blank line must be skipped.
constexpr LocaleResource resources[] = {
    {"en-US", "greeting = Hello\nfarewell = Goodbye\n"},
    {"de-DE", "# German\n\ngreeting = Hallo\n"},
};

TEST(I18nManager, LocaleTagFromPosixLocale)
{
    // Encoding and @modifier suffixes are dropped and the underscore becomes a hyphen; C, POSIX,
    // C.UTF-8 and empty map to an empty tag.
    struct Case {
        char const* posix;
        char const* tag;
    } const cases[] = {
        {"de_DE.UTF-8", "de-DE"},
        {"en_US", "en-US"},
        {"de_AT.UTF-8@euro", "de-AT"},
        {"C", ""},
        {"POSIX", ""},
        {"C.UTF-8", ""},
        {"", ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(I18nManager::locale_tag_from_posix(c.posix), c.tag) << c.posix;
}

// LC_ALL overrides LC_MESSAGES, which overrides LANG; an empty LC_ALL counts as unset.
TEST(I18nManager, SystemLocaleFollowsTheVariablesInOrder)
{
    ::setenv("LC_ALL", "", 1);
    ::setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_EQ(I18nManager::system_locale_tag(), "de-DE");
    ::setenv("LC_ALL", "en_GB.UTF-8", 1);
    EXPECT_EQ(I18nManager::system_locale_tag(), "en-GB");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    EXPECT_EQ(I18nManager::system_locale_tag(), "en-US");
}

TEST(I18nManager, LooksUpInTheActiveLocaleThenTheFallback)
{
    ASSERT_OK(I18nManager::install("de-DE", "en-US", resources));
    EXPECT_EQ(I18nManager::lookup("greeting"), "Hallo");
    EXPECT_EQ(I18nManager::lookup("farewell"), "Goodbye");
    // A key found in neither locale comes back as the key itself.
    EXPECT_EQ(I18nManager::lookup("missing"), "missing");

    // Another region of an installed language uses that language.
    ASSERT_OK(I18nManager::install("de-CH", "en-US", resources));
    EXPECT_EQ(I18nManager::lookup("greeting"), "Hallo");

    // fr-FR has no resource and no installed language match, so only the fallback answers.
    ASSERT_OK(I18nManager::install("fr-FR", "en-US", resources));
    EXPECT_EQ(I18nManager::lookup("greeting"), "Hello");
}

TEST(I18nManager, MalformedResourceFailsAndKeepsWhatWasInstalled)
{
    ASSERT_OK(I18nManager::install("en-US", "en-US", resources));
    // Missing '=', empty key, key with disallowed characters, and a duplicate key.
    char const* bad_texts[] = {"no equals sign\n", " = text without key\n", "bad key! = text\n",
                               "a = 1\na = 2\n"};
    for (char const* bad : bad_texts) {
        LocaleResource broken[] = {{"en-US", "greeting = Hi\n"}, {"de-DE", bad}};
        auto result = I18nManager::install("de-DE", "en-US", broken);
        ASSERT_TRUE(result.is_error()) << bad;
        EXPECT_NE(result.error().message().find("de-DE"), std::string::npos)
            << result.error().message();
        // The failed install left the earlier en-US text "Hello" active, not "Hi" from the broken
        // set.
        EXPECT_EQ(I18nManager::lookup("greeting"), "Hello");
    }
}

} // namespace
} // namespace zarn_ui::i18n
