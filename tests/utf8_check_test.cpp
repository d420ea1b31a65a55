// The vector UTF-8 check at every level this processor has, against the
// plain decoder of utf8.h.
#include "instruction_sets.h"
#include "utf8.h"
#include "utf8_cases.h"
#include "utf8_check.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_literals;

namespace
{

// Two blocks of the widest vectors, and a little more.
constexpr std::size_t offsets = 2 * 64 + 3;

std::string level_name(vector_instructions set)
{
    return std::string(" at the level ") + vector_instructions_name(set);
}

// The whole text checked in one read, at the level in force.
std::size_t find_invalid_utf8_fast(std::string_view text)
{
    utf8_reads reads;
    return reads.check(text, true);
}

TEST(find_invalid_utf8_fast, finds_each_sequence_at_every_offset_of_a_block)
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
        for (std::size_t offset = 0; offset < offsets; ++offset) {
            const std::string text = std::string(offset, 'a') + sequence.bytes + "b";
            SCOPED_TRACE(::testing::PrintToString(text));
            const std::size_t expected = sequence.invalid_at == all_valid ? all_valid : offset;
            EXPECT_EQ(find_invalid_utf8(text), expected);
            for (const vector_instructions set : instruction_sets()) {
                const forced_level forced(set);
                EXPECT_EQ(find_invalid_utf8_fast(text), expected) << level_name(set);
            }
        }
    }
}

void expect_fast_validation_as_plain(const std::string &text)
{
    const std::size_t plain = find_invalid_utf8(text);
    for (const vector_instructions set : instruction_sets()) {
        const forced_level forced(set);
        ASSERT_EQ(find_invalid_utf8_fast(text), plain)
            << ::testing::PrintToString(text) << level_name(set);
        // The CR each read notes is the first, whichever pass finds it.
        utf8_reads reads;
        if (reads.check(text, true) == all_valid) {
            ASSERT_EQ(reads.first_carriage_return(), text.find('\r'))
                << ::testing::PrintToString(text) << level_name(set);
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

TEST(utf8_reads, find_the_same_offset_and_first_cr_however_the_reads_fall)
{
    // A file is checked a read at a time; each case read in three pieces,
    // split at every pair of points, gives the offset the whole text does,
    // and a valid one the place of its first CR.
    std::vector<validity_case> cases = utf8_cases();
    const validity_case line_ends[] = {
        {"\r", all_valid},
        {"a\u00E9\r\n\r", all_valid},
        {"\u20AC\n\u20AC\r", all_valid},
        {"\r\xE2\x82", 1}, // a CR before the text turns invalid
        {std::string(70, 'a') + "\r\u20AC", all_valid},
    };
    cases.insert(cases.end(), std::begin(line_ends), std::end(line_ends));
    for (const validity_case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const std::string_view text = c.bytes;
        for (const vector_instructions set : instruction_sets()) {
            const forced_level forced(set);
            for (std::size_t i = 0; i <= text.size(); ++i) {
                for (std::size_t j = i; j <= text.size(); ++j) {
                    utf8_reads reads;
                    std::size_t invalid_at = reads.check(text.substr(0, i), false);
                    if (invalid_at == all_valid)
                        invalid_at = reads.check(text.substr(0, j), false);
                    if (invalid_at == all_valid)
                        invalid_at = reads.check(text, true);
                    ASSERT_EQ(invalid_at, c.invalid_at)
                        << "split at " << i << " and " << j << level_name(set);
                    if (invalid_at == all_valid) {
                        ASSERT_EQ(reads.first_carriage_return(), text.find('\r'))
                            << "split at " << i << " and " << j << level_name(set);
                    }
                }
            }
        }
    }
}

} // namespace
