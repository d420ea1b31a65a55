#include "text.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace
{

struct validity_case {
    std::string bytes;
    std::size_t invalid_at; // or all_valid
};

TEST(find_invalid_sequence, utf8_is_strict)
{
    const std::string ascii_run(40, 'a');
    const validity_case cases[] = {
        {"", all_valid},
        {"2.4.1", all_valid},
        {"a\0b"s, all_valid},                  // NUL is a character
        {"\u00E9\u20AC\U0001D11E", all_valid}, // two, three, four bytes
        {"\U0010FFFF", all_valid},             // the last code point
        {"\uFEFF1.0", all_valid},              // BOM
        {"\x80", 0},                           // lone continuation
        {"ab\xC0\xAF", 2},                     // overlong '/'
        {"\xC1\xBF", 0},                       // overlong, 2 bytes
        {"\xE0\x80\xAF", 0},                   // overlong, 3 bytes
        {"\xF0\x80\x80\xAF", 0},               // overlong, 4 bytes
        {"\xED\xA0\x80", 0},                   // surrogate U+D800
        {"\xED\xBF\xBF", 0},                   // surrogate U+DFFF
        {"\xF4\x90\x80\x80", 0},               // U+110000
        {"\xF5\x80\x80\x80", 0},               // lead beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", 0},           // 5-byte form
        {"\xFC\x84\x80\x80\x80\x80", 0},       // 6-byte form
        {"x\xFE", 1},
        {"x\xFF", 1},
        {"ab\xE2\x82", 2},                               // truncated at the end
        {"\342\202A", 0},                                // truncated inside
        {"\u00E9\xC3", 2},                               // truncated after valid
        {ascii_run + "\x80", 40},                        // after a fast ASCII run
        {ascii_run + "\u00E9" + ascii_run + "\xFF", 82}, // after runs and a pair
        {ascii_run + "\u00E9" + ascii_run, all_valid},
    };
    for (const validity_case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(find_invalid_sequence(c.bytes, text_encoding::utf8), c.invalid_at);
    }
}

TEST(find_invalid_sequence, utf8_at_every_offset_of_a_block)
{
    // Whole blocks of bytes are checked at once; a sequence may straddle two.
    const validity_case sequences[] = {
        {"\u00E9", all_valid}, {"\u20AC", all_valid}, {"\U0001D11E", all_valid},
        {"\xE2\x82", 0},     // truncated
        {"\xED\xA0\x80", 0}, // surrogate
        {"\xC0\xAF", 0},     // overlong
        {"\x80", 0},         // stray continuation
    };
    for (const validity_case &sequence : sequences) {
        for (std::size_t offset = 0; offset < 40; ++offset) {
            const std::string text = std::string(offset, 'a') + sequence.bytes + "b";
            SCOPED_TRACE(::testing::PrintToString(text));
            EXPECT_EQ(find_invalid_sequence(text, text_encoding::utf8),
                      sequence.invalid_at == all_valid ? all_valid : offset);
        }
    }
}

TEST(normalise_line_ends, agrees_with_a_plain_loop)
{
    // Every text of up to 9 of a, CR and LF, and long ones where whole blocks
    // pass untouched around them.
    const auto plain_loop = [](const std::string &text) {
        std::string result;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            result += text[i] == '\r' ? '\n' : text[i];
        }
        return result;
    };
    const std::string padding(37, 'x');
    for (int length = 0; length <= 9; ++length) {
        int count = 1;
        for (int i = 0; i < length; ++i)
            count *= 3;
        for (int n = 0; n < count; ++n) {
            std::string text;
            for (int i = 0, rest = n; i < length; ++i, rest /= 3)
                text += "a\r\n"[rest % 3];
            for (const std::string &input : {text, text + padding, padding + text + padding}) {
                std::string normalised = input;
                normalise_line_ends(normalised);
                ASSERT_EQ(normalised, plain_loop(input)) << ::testing::PrintToString(input);
            }
        }
    }
}

struct title_case {
    std::string title;
    std::string body; // what stands between ESC ] 2 ; and BEL
};

TEST(title_sequence, replaces_controls_and_keeps_everything_else)
{
    const title_case cases[] = {
        {"2.4.1", "2.4.1"},
        {"", ""}, // empty stays empty
        {"Default Title", "Default Title"},
        {"a\tb\nc", "a b c"},                               // tab and LF read as spaces
        {"\x1b]2;evil\a", "?]2;evil?"},                     // ESC, BEL cannot end it
        {"\x1b\\x", "?\\x"},                                // nor ST
        {"a\0b\r\x7f"s, "a?b??"},                           // NUL, CR, DEL
        {"\x01\x1f", "??"},                                 // C0 edges
        {"\u0080\u009B\u009F", "???"},                      // C1, CSI among them
        {"\u00A0\u0085", "\u00A0?"},                        // NBSP kept, NEL is C1
        {"\"'%^$(id)`id`;&|<>!*", "\"'%^$(id)`id`;&|<>!*"}, // shell syntax is just text
        {"\u00E9\u20AC\U0001D11E", "\u00E9\u20AC\U0001D11E"},
        {"\uFEFF1\u200B", "\uFEFF1\u200B"}, // BOM, zero-width space
        {"a\xFF-b", "a?-b"},                // invalid bytes never reach the terminal raw
    };
    for (const title_case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.title));
        EXPECT_EQ(title_sequence(c.title, text_encoding::utf8), "\x1b]2;" + c.body + "\a");
        EXPECT_EQ(neutralised_title(c.title, text_encoding::utf8), c.body);
    }
}

} // namespace
