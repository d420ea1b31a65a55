// Decoding and title sequences in the locale's own character set, which
// exists on POSIX systems only.
#include "support.h"
#include "text.h"

#include <string>

using namespace std::string_literals;

namespace
{

struct validity_case {
    std::string bytes;
    std::size_t invalid_at; // or all_valid
};

TEST(find_invalid_sequence, other_character_sets_use_the_locale)
{
    const locale_scope locale(eucjp_locale);
    if (!locale.ok())
        GTEST_SKIP() << eucjp_locale << " is not installed (see .ci/run)";
    ASSERT_EQ(current_encoding(), text_encoding::locale);
    const validity_case cases[] = {
        {"1.0 \xC6\xFC\xCB\xDC", all_valid}, // 日本
        {"1.0 \xC6", 4},                     // truncated at the end
        {"\xC6\xFC\xA1 x", 2},               // lead byte, then a space
        {"a\0b"s, all_valid},                // NUL is a character
    };
    for (const validity_case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(find_invalid_sequence(c.bytes, text_encoding::locale), c.invalid_at);
    }
}

TEST(current_encoding, ascii_locale_reads_as_utf8)
{
    for (const char *name : {"C", "POSIX", "C.UTF-8"}) {
        const locale_scope locale(name);
        ASSERT_TRUE(locale.ok()) << name;
        EXPECT_EQ(current_encoding(), text_encoding::utf8) << name;
    }
}

TEST(title_sequence, single_byte_c1_controls_are_replaced)
{
    const locale_scope locale(latin1_locale);
    if (!locale.ok())
        GTEST_SKIP() << latin1_locale << " is not installed (see .ci/run)";
    // In an 8-bit character set a C1 control is one raw byte.
    EXPECT_EQ(title_sequence("1.0\xE9\x9B\x85\x9C\xA0", text_encoding::locale),
              "\x1b]2;1.0\xE9???\xA0\a");
}

} // namespace
