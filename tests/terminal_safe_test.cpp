// What may reach a terminal inside a title: the bytes, in every kind of
// character set, and the characters.
#include "terminal_safe.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

using namespace std::string_literals;

namespace
{

TEST(terminal_may_obey, exactly_the_bytes_of_c0_del_and_in_single_bytes_c1)
{
    // Each range with its edges and the bytes just outside.
    const struct {
        unsigned first;
        unsigned last;
        bool in_single_bytes;
        bool in_multibyte;
    } ranges[] = {
        {0x00, 0x1F, true, true},   // C0
        {0x20, 0x7E, false, false}, // printable ASCII
        {0x7F, 0x7F, true, true},   // DEL
        {0x80, 0x9F, true, false},  // 8-bit C1, or parts of characters
        {0xA0, 0xFF, false, false}, // letters
    };
    for (const auto &range : ranges) {
        for (unsigned byte = range.first; byte <= range.last; ++byte) {
            SCOPED_TRACE(byte);
            EXPECT_EQ(terminal_may_obey(static_cast<unsigned char>(byte), true),
                      range.in_single_bytes);
            EXPECT_EQ(terminal_may_obey(static_cast<unsigned char>(byte), false),
                      range.in_multibyte);
        }
    }
}

struct title_case {
    std::string title;
    std::string body; // what stands between ESC ] 2 ; and BEL
};

TEST(neutralised_title, replaces_controls_and_keeps_everything_else)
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
        EXPECT_EQ(neutralised_title(c.title), c.body);
    }
}

// In place: each character is written no later than it was read, and where
// the text shrinks (a broken or long sequence) nothing after it is lost.
TEST(neutralise, works_in_place_to_whole_characters)
{
    const struct {
        std::string title;
        std::string shown;
    } cases[] = {
        {"a\u00E9\x1b\U0001D11E\u20AC\tb\xFF\xE2\x82", "a\u00E9?\U0001D11E\u20AC b???"},
        {"\u0085\u0085x\xF0\x9F\x98y", "??x???y"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.title));
        std::string text = c.title;
        const std::span<char> shown = neutralise(text);
        EXPECT_EQ(shown.data(), text.data());
        EXPECT_EQ(std::string_view(shown.data(), shown.size()), c.shown);
    }
}

} // namespace
