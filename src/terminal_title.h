// The control sequence that sets a terminal's window title (OSC 2), made in
// bounded pieces so that a title of any length can be sent without memory
// that grows with it, and written to the controlling terminal. POSIX only.
#pragma once

#include "text_charset.h"
#include "title_encoding.h"

#include <cstddef>
#include <optional>
#include <string_view>

class title_sequence_pieces
{
  public:
    // The title is UTF-8, neutralised already; the sequence is in charset,
    // each character shown as itself or as '?' as shown_as_itself says,
    // through charset_encoder where charset is not UTF-8 or ASCII.
    title_sequence_pieces(std::string_view title, const text_charset &charset);

    // The next piece, valid until the next call; empty at the end.
    std::string_view next();

  private:
    // Small, for a small stack.
    static constexpr std::size_t piece_size = 1024;
    static constexpr std::string_view prefix = "\x1b]2;"; // OSC 2 ;
    static constexpr std::string_view suffix = "\a"; // BEL, which xterm-like terminals take as ST
    std::size_t next_body(char *out);

    bool started_ = false;
    bool ended_ = false;
    std::string_view rest_;
    std::optional<charset_encoder> encoder_;
    bool ascii_locale_;
    // The body, with room before it for the sequence's start and after it for
    // its end, so that a title that fits one piece is one write: anything
    // else written to the terminal between two writes would break the
    // sequence.
    char out_[prefix.size() + charset_encoder::out_size_for(piece_size) + suffix.size()];
};
