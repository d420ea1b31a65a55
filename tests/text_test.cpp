#include "instruction_sets.h"
#include "line_ends.h"
#include "terminal_safe.h"
#include "text_fast.h"
#include "utf8.h"
#include "version_title.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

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

TEST(find_invalid_utf8, is_strict_plain_and_fast)
{
    for (const validity_case &c : utf8_cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(find_invalid_utf8(c.bytes), c.invalid_at);
        for (const vector_instructions set : instruction_sets())
            EXPECT_EQ(find_invalid_utf8_fast(c.bytes, set), c.invalid_at);
    }
}

TEST(utf8_reads, find_the_same_offset_and_first_cr_however_the_reads_fall)
{
    // A file is checked a read at a time; each case read in three pieces,
    // split at every pair of points, gives the offset the whole text does,
    // and a valid one the place of its first CR.
    const validity_case line_ends[] = {
        {"\r", all_valid},
        {"a\u00E9\r\n\r", all_valid},
        {"\u20AC\n\u20AC\r", all_valid},
        {"\r\xE2\x82", 1}, // a CR before the text turns invalid
    };
    std::vector<validity_case> cases(std::begin(utf8_cases), std::end(utf8_cases));
    cases.insert(cases.end(), std::begin(line_ends), std::end(line_ends));
    for (const validity_case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const std::string_view text = c.bytes;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            for (std::size_t j = i; j <= text.size(); ++j) {
                utf8_reads reads;
                std::size_t invalid_at = reads.check(text.substr(0, i), false);
                if (invalid_at == all_valid)
                    invalid_at = reads.check(text.substr(0, j), false);
                if (invalid_at == all_valid)
                    invalid_at = reads.check(text, true);
                ASSERT_EQ(invalid_at, c.invalid_at) << "split at " << i << " and " << j;
                if (invalid_at == all_valid) {
                    ASSERT_EQ(reads.first_carriage_return(), text.find('\r'))
                        << "split at " << i << " and " << j;
                }
            }
        }
    }
}

TEST(find_invalid_utf8, at_every_offset_of_a_block)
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
            const std::size_t expected = sequence.invalid_at == all_valid ? all_valid : offset;
            EXPECT_EQ(find_invalid_utf8(text), expected);
            for (const vector_instructions set : instruction_sets())
                EXPECT_EQ(find_invalid_utf8_fast(text, set), expected);
        }
    }
}

void expect_fast_validation_as_plain(const std::string &text)
{
    const std::size_t plain = find_invalid_utf8(text);
    for (const vector_instructions set : instruction_sets()) {
        ASSERT_EQ(find_invalid_utf8_fast(text, set), plain)
            << ::testing::PrintToString(text) << " with vector instructions " << int(set);
        // The CR each read notes is the first, whichever pass finds it.
        utf8_reads reads;
        if (reads.check(text, true, set) == all_valid) {
            ASSERT_EQ(reads.first_carriage_return(), text.find('\r'))
                << ::testing::PrintToString(text) << " with vector instructions " << int(set);
        }
    }
}

TEST(find_invalid_utf8_fast, agrees_with_the_plain_decoder_wherever_a_sequence_falls)
{
    // Each form at each offset over two blocks of the widest vectors, after
    // ASCII or after 3-byte characters, and followed by nothing (the text
    // ends), a byte, a block of ASCII alone (which is skipped whole), with
    // or without more after it, or 2-byte characters.
    const std::string forms[] = {
        // Bytes that never start a sequence.
        "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFE",
        "\xFF",
        // The edges of the second byte's range after each kind of lead.
        "\xC2\x80", "\xDF\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF",
        "\xED\xA0\x80", "\xED\xBF\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x80\x80\x80",
        "\xF0\x8F\xBF\xBF", "\xF0\x90\x80\x80", "\xF1\x80\x80\x80", "\xF4\x8F\xBF\xBF",
        "\xF4\x90\x80\x80",
        // Cut off, interrupted, and one continuation too many.
        "\xC0", "\xC3", "\xE0\xA0", "\xE2", "\xE2\x82", "\xF0", "\xF0\x9F", "\xF0\x9F\x98",
        "\xC3\xC3", "\xE2\x41", "\xF0\x9F\x41", "\xF0\x9F\x98\x41", "\xC3\xA9\x80",
        "\xE2\x82\xAC\x80", "\xF0\x9F\x98\x80\x80"};
    const std::string after[] = {"", "b", std::string(64, 'b'), std::string(128, 'b') + "\u00E9",
                                 std::string(40, 'b') + "\u00E9\u00E9"};
    for (const std::string &form : forms) {
        for (std::size_t offset = 0; offset <= 130; ++offset) {
            std::string euros;
            for (std::size_t i = 0; i < offset / 3; ++i)
                euros += "\u20AC";
            for (const std::string &before :
                 {std::string(offset, 'a'), euros + std::string(offset % 3, 'a')})
                for (const std::string &rest : after)
                    expect_fast_validation_as_plain(before + form + rest);
        }
    }
}

TEST(find_invalid_utf8_fast, agrees_with_the_plain_decoder_on_random_texts)
{
    // Valid text of every kind of character, of lengths across many vector
    // widths, then the same with one byte changed at random.
    const std::string characters[] = {"a",          "\n",         "\r",        "\u00E9", "\u07FF",
                                      "\u0800",     "\u20AC",     "\uD7FF",    "\uE000", "\uFFFD",
                                      "\U00010000", "\U0001D11E", "\U0010FFFF"};
    std::mt19937 random(20261217);
    for (int n = 0; n < 5000; ++n) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 400)(random);
        const unsigned ascii_share = std::uniform_int_distribution<unsigned>(0, 100)(random);
        std::string text;
        while (text.size() < length)
            text += std::uniform_int_distribution<unsigned>(0, 99)(random) < ascii_share
                        ? "a"
                        : characters[std::uniform_int_distribution<std::size_t>(
                              0, std::size(characters) - 1)(random)];
        ASSERT_EQ(find_invalid_utf8(text), all_valid);
        expect_fast_validation_as_plain(text);
        if (!text.empty()) {
            text[std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random)] =
                static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
            expect_fast_validation_as_plain(text);
        }
    }
}

TEST(normalise_line_ends, turns_each_line_end_into_one_lf)
{
    const struct {
        std::string text;
        std::string normalised;
    } cases[] = {
        {"", ""},         {"a\r\nb", "a\nb"}, {"a\rb\r", "a\nb\n"}, {"\r\r\n\n\r", "\n\n\n\n"},
        {"\n\r", "\n\n"},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        normalise_line_ends(text);
        EXPECT_EQ(text, c.normalised) << ::testing::PrintToString(c.text);
    }
}

void expect_fast_normalising_as_plain(const std::string &text)
{
    std::string plain = text;
    normalise_line_ends(plain);
    for (const vector_instructions set : instruction_sets()) {
        std::string fast = text;
        normalise_line_ends_fast(fast, set);
        ASSERT_EQ(fast, plain) << ::testing::PrintToString(text) << " with vector instructions "
                               << int(set);
    }
}

TEST(normalise_line_ends_fast, agrees_with_the_plain_loop)
{
    // Every text of up to 9 of a, CR and LF, alone and where whole blocks
    // pass untouched around them.
    const std::string padding(67, 'x');
    for (int length = 0; length <= 9; ++length) {
        int count = 1;
        for (int i = 0; i < length; ++i)
            count *= 3;
        for (int n = 0; n < count; ++n) {
            std::string text;
            for (int i = 0, rest = n; i < length; ++i, rest /= 3)
                text += "a\r\n"[rest % 3];
            for (const std::string &input : {text, text + padding, padding + text + padding})
                expect_fast_normalising_as_plain(input);
        }
    }
    // Line ends far apart or dense, so that a pair may straddle any two
    // blocks of any width.
    std::mt19937 random(20261216);
    for (int n = 0; n < 20000; ++n) {
        std::string text(std::uniform_int_distribution<std::size_t>(0, 300)(random), 'x');
        const unsigned density = std::uniform_int_distribution<unsigned>(1, 50)(random);
        for (char &c : text) {
            const unsigned roll = std::uniform_int_distribution<unsigned>(0, 99)(random);
            c = roll < density ? '\r' : roll < 2 * density ? '\n' : roll % 7 == 0 ? '\xE9' : 'x';
        }
        expect_fast_normalising_as_plain(text);
    }
}

TEST(normalise_line_ends_fast, agrees_with_the_plain_loop_at_every_block_boundary)
{
    // A CR LF, a lone CR and a final CR at each place in texts of lengths
    // around several blocks, with other line ends dense before them (so that
    // the output lags the input) or none.
    std::string dense;
    while (dense.size() < 200)
        dense += "1.2.3\r\n";
    for (std::size_t length = 0; length <= 200; ++length) {
        for (const std::string &base : {std::string(length, 'x'), dense.substr(0, length)}) {
            expect_fast_normalising_as_plain(base + "\r");
            for (std::size_t at = 0; at < length; ++at) {
                for (const char *line_end : {"\r\n", "\r"}) {
                    std::string text = base;
                    text.insert(at, line_end);
                    expect_fast_normalising_as_plain(text);
                }
            }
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
