// UTF-8 as RFC 3629 has it, a character at a time.
#include "utf8.h"
#include "utf8_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{

TEST(find_invalid_utf8, is_strict)
{
    for (const validity_case &c : utf8_cases()) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(find_invalid_utf8(c.bytes), c.invalid_at);
    }
}

TEST(decode_utf8, gives_each_character_and_its_length)
{
    const struct {
        std::string bytes;
        char32_t code;
        std::size_t length; // 0: invalid or cut off
        std::size_t available = std::string::npos;
    } cases[] = {
        {"a", U'a', 1},
        {"\u00E9", 0xE9, 2},
        {"\u0800", 0x800, 3},
        {"\U0010FFFF", 0x10FFFF, 4},
        {"\xE2\x82", 0, 0}, // cut off by the end of what is there
        {"\xC3(", 0, 0},    // not a continuation
        // Cut off, though the bytes beyond what is there would complete it.
        {"\xE2\x82\xAC", 0, 0, 2},
        {"\xF0\x9F\x98\x80", 0, 0, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const utf8_character character =
            decode_utf8(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                        std::min(c.available, c.bytes.size()));
        EXPECT_EQ(character.length, c.length);
        if (c.length > 0) {
            EXPECT_EQ(character.code, c.code);
        }
    }
}

TEST(complete_utf8_prefix, leaves_out_only_a_sequence_the_end_cuts_off)
{
    const struct {
        std::string bytes;
        std::size_t complete;
    } cases[] = {
        {"", 0},
        {"ab", 2},
        {"ab\xE2\x82", 2},         // a lead of three with one after it
        {"ab\xF0\x9F\x98", 2},     // a lead of four with two after it
        {"ab\xC3", 2},             // a lead alone
        {"ab\xC3\xA9", 4},         // whole
        {"ab\xF0\x9F\x98\x80", 6}, // whole
        {"a\x80", 2},              // a stray continuation is for the check to find
        {"\x80\x80\x80\x80", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(complete_utf8_prefix(c.bytes), c.complete);
    }
}

} // namespace
