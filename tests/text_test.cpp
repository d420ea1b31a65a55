#include "terminal_safe.h"
#include "utf8.h"
#include "version_title.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

using namespace std::string_literals;

namespace
{

struct validity_case {
    std::string bytes;
    std::size_t invalid_at; // or all_valid
};

const std::string ascii_run(40, 'a');

const validity_case utf8_cases[] = {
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
    {"\x80" + std::string(63, 'a') + "\x80", 0}, // the same error a block later
};

TEST(find_invalid_utf8, is_strict)
{
    for (const validity_case &c : utf8_cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(find_invalid_utf8(c.bytes), c.invalid_at);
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

TEST(neutralised_pieces, are_whole_characters_in_any_buffer)
{
    const std::string title = "a\u00E9\x1b\U0001D11E\u20AC\tb\xFF\xE2\x82";
    const std::string whole = neutralised_title(title);
    EXPECT_EQ(whole, "a\u00E9?\U0001D11E\u20AC b???");
    for (std::size_t size = neutralised_pieces::min_buffer; size < 12; ++size) {
        SCOPED_TRACE(size);
        neutralised_pieces pieces(title);
        std::string joined;
        std::string buffer(size, '\0');
        while (const std::size_t n = pieces.next(buffer.data(), size)) {
            ASSERT_LE(n, size);
            EXPECT_EQ(find_invalid_utf8(buffer.substr(0, n)), all_valid);
            joined += buffer.substr(0, n);
        }
        EXPECT_EQ(joined, whole);
    }
}

TEST(failure_reason, is_a_plain_reason_whatever_carries_it)
{
    const struct {
        const char *what;
        std::exception_ptr failure;
        std::string reason;
    } cases[] = {
        {"no memory", std::make_exception_ptr(std::bad_alloc()), std::strerror(ENOMEM)},
        // A size no string can hold, never the library's own words.
        {"too long", std::make_exception_ptr(std::length_error("basic_string::_M_create")),
         std::strerror(EFBIG)},
        {"system error",
         std::make_exception_ptr(std::system_error(EACCES, std::generic_category(), "open")),
         "Permission denied"},
        {"invalid text",
         std::make_exception_ptr(std::runtime_error("invalid UTF-8 at byte offset 3")),
         "invalid UTF-8 at byte offset 3"},
        {"anything else", std::make_exception_ptr(42), "unknown failure"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure_reason(c.failure), c.reason);
    }
}

} // namespace
