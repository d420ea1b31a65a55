// What may reach a terminal inside a title, byte by byte, whatever the path
// the title takes there. No I/O.
#pragma once

// C0 and DEL end or break a control sequence. A terminal set for 8-bit
// controls reads 0x80 to 0x9F as C1 (0x9C ends a sequence, 0x9D starts
// another) where its character set is one of single bytes; in a multibyte set
// those bytes are parts of characters.
constexpr bool terminal_may_obey(unsigned char byte, bool single_bytes)
{
    return byte < 0x20 || byte == 0x7F || (single_bytes && byte >= 0x80 && byte <= 0x9F);
}
