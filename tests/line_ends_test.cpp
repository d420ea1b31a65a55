// The plain CR LF to LF, and the vector one at every level this processor
// has against it.
#include "instruction_sets.h"
#include "line_ends.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{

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
        text_string text(c.text);
        normalise_line_ends(text);
        EXPECT_EQ(std::string_view(text), c.normalised) << ::testing::PrintToString(c.text);
    }
}

void expect_fast_normalising_as_plain(const std::string &text)
{
    text_string plain(text);
    normalise_line_ends(plain);
    for (const vector_instructions set : instruction_sets()) {
        const forced_level forced(set);
        text_string fast(text);
        normalise_line_ends_fast(fast, fast.find('\r'));
        ASSERT_EQ(std::string_view(fast), std::string_view(plain))
            << ::testing::PrintToString(text) << " at the level " << vector_instructions_name(set);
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

} // namespace
