// The version text between file and title: UTF-8 validation, trimming, line
// ends and the characters a title may show. Text here is UTF-8; no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t all_valid = std::string_view::npos;

// Strict UTF-8 (RFC 3629), checked a piece at a time as a file is read: a
// sequence may be split between two pieces.
class utf8_validator
{
  public:
    // Checks the next piece. Returns the offset, counted from the start of
    // the first piece, at which the first invalid sequence starts, or
    // all_valid; once a sequence is invalid, every later call says so.
    std::size_t check(std::string_view piece);
    // At the end of the text: a sequence left open is cut off.
    std::size_t finish() const;

  private:
    unsigned state_ = 0;
    std::size_t checked_ = 0;        // bytes in earlier pieces
    std::size_t sequence_start_ = 0; // of the sequence being checked
    std::size_t invalid_at_ = all_valid;
};

// The offset of the first invalid or cut-off sequence, or all_valid.
std::size_t find_invalid_utf8(std::string_view text);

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
