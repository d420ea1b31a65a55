// What may reach a terminal inside a title: the bytes, in every kind of
// character set, and the characters.
#include "terminal_safe.h"

#include <gtest/gtest.h>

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

} // namespace
