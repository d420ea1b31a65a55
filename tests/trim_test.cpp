#include "trim.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(trim_whitespace, removes_exactly_the_whitespace_characters_at_both_ends)
{
    // Tab to CR, the information separators, space, NEL, and every space
    // separator, line separator and paragraph separator of Unicode.
    const char *const whitespace[] = {
        "\t",     "\n",     "\v",     "\f",     "\r",     "\x1c",   "\x1d",   "\x1e",
        "\x1f",   " ",      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
        "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
        "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
    };
    // Just outside each range, format characters, a former space separator,
    // and a byte that is no character.
    const char *const not_whitespace[] = {
        "\x08",   "\x0e",   "\x1b",   "!",      "\u0084", "\u0086", "\u009F", "\u00A1",
        "\u167F", "\u1681", "\u1FFF", "\u200B", "\u2027", "\u202A", "\u202E", "\u2030",
        "\u205E", "\u2060", "\u2FFF", "\u3001", "\uFEFF", "\u180E", "\u00AD", "\xFF",
    };
    for (const char *c : whitespace) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c)));
        text_string text(std::string(c) + c + "1" + c + "2" + c + c);
        trim_whitespace(text);
        EXPECT_EQ(std::string_view(text), std::string("1") + c + "2");
    }
    for (const char *c : not_whitespace) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c)));
        text_string text(std::string(c) + " 1 " + c);
        trim_whitespace(text);
        EXPECT_EQ(std::string_view(text), std::string(c) + " 1 " + c);
    }
}

TEST(trim_whitespace, leaves_nothing_of_a_text_that_is_all_whitespace)
{
    for (const char *all_whitespace : {"", " ", "\u3000\r\n\t", "\u2028\u2029"}) {
        text_string text(all_whitespace);
        trim_whitespace(text);
        EXPECT_EQ(text, "");
    }
}

} // namespace
