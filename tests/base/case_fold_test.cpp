/*
 * Checks that fold_case lowers upper-case letters in several scripts and leaves digits,
 * punctuation, signs, letters that are already lower-case, characters without case and invalid
 * bytes exactly as given.
 */
#include "base/case_fold.h"

#include <gtest/gtest.h>

namespace git_client {
namespace {

TEST(FoldCase, LowersLettersAndKeepsEverythingElse)
{
    struct Case {
        char const* text;
        char const* folded;
    };
    Case const cases[] = {
        {"Fix PARSER crash 42!", "fix parser crash 42!"},
        {"ÄRGER ÜBER ÖL É", "ärger über öl é"},
        {"× ÷ ß", "× ÷ ß"},
        {"ŁÓDŹ ĄĘ Ÿ", "łódź ąę ÿ"},
        {"ΑΘΗΝΑ МОСКВА ЁЖ", "αθηνα москва ёж"},
        {"日本 ✓", "日本 ✓"},
        {"bad \xff\xfe bytes", "bad \xff\xfe bytes"},
    };
    // The input is streamed after each failure so that a mismatch shows which case failed.
    for (Case const& c : cases)
        EXPECT_EQ(fold_case(c.text), c.folded) << c.text;
}

} // namespace
} // namespace git_client
