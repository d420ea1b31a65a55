// What may reach a terminal inside a title, whatever the path the title
// takes there: the characters, and then the bytes they are written in.
#pragma once

#include <cstddef>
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

// A title reaches terminals inside a control sequence, and a control
// character in it could end the sequence early and let the rest drive the
// terminal, so tab and LF are shown as a space and every other C0, DEL and C1
// control as '?'. So is each byte that is not part of a valid sequence.
// The title is produced in bounded pieces, so that showing it needs no
// memory that grows with it.
class neutralised_pieces
{
  public:
    static constexpr std::size_t min_buffer = 4; // the longest character

    explicit neutralised_pieces(std::string_view title) : rest_(title) {}
    // Fills buffer with whole characters of what follows; 0 at the end.
    std::size_t next(char *buffer, std::size_t size);
    bool done() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

// The whole title at once.
std::string neutralised_title(std::string_view title);
