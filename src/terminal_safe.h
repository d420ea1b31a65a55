// What may reach a terminal inside a title, whatever the path the title
// takes there: the characters, and then the bytes they are written in.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// C0 and DEL end or break a control sequence. A terminal set for 8-bit
// controls reads 0x80 to 0x9F as C1 (0x9C ends a sequence, 0x9D starts
// another) where its character set is one of single bytes; in a multibyte set
// those bytes are parts of characters.
constexpr bool terminal_may_obey(unsigned char byte, bool single_bytes)
{
    return byte < 0x20 || byte == 0x7F || (single_bytes && byte >= 0x80 && byte <= 0x9F);
}

// Whether a character, written in these bytes in the terminal's character
// set, is shown as itself; if not, as '?'. single_bytes() says whether the
// set is one of single bytes, and is asked only where a byte from 0x80 to
// 0x9F makes it matter. Also holds for a run of such characters at once.
template <class SingleBytes>
bool shown_as_itself(std::string_view bytes, const SingleBytes &single_bytes)
{
    bool c1 = false;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (terminal_may_obey(byte, false))
            return false;
        c1 = c1 || terminal_may_obey(byte, true);
    }
    return !c1 || !single_bytes();
}

// The bytes of the UTF-8 character text starts with, or as many as are left.
std::size_t character_length(std::string_view text);

// A title reaches terminals inside a control sequence, and a control
// character in it could end the sequence early and let the rest drive the
// terminal, so tab and LF are shown as a space and every other C0, DEL and C1
// control as '?'. So is each byte that is not part of a valid sequence.
// In place, as it never grows: the title is what it returns.
std::span<char> neutralise(std::span<char> title);

// A copy, neutralised.
std::string neutralised_title(std::string_view title);
