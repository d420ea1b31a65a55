// The version text between file and title: UTF-8 validation, trimming, line
// ends and the characters a title may show. Text here is UTF-8; no I/O.
// Plain loops, for reading at a glance: the fast paths in text_fast.h are
// tested against them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t all_valid = std::string_view::npos;

// The offset of the first invalid or cut-off sequence of UTF-8 (RFC 3629),
// or all_valid.
std::size_t find_invalid_utf8(std::string_view text);

// The length of text up to a sequence that its end cuts off, if any: a read
// may end inside a character.
std::size_t complete_utf8_prefix(std::string_view text);

bool is_whitespace(char32_t c);

// Removes whitespace characters from both ends of valid UTF-8.
void trim_whitespace(std::string &text);

// CR LF and a lone CR each become one LF.
void normalise_line_ends(std::string &text);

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

  private:
    std::string_view rest_;
};

std::string neutralised_title(std::string_view title);
