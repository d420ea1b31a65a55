// The control sequence that sets a terminal's window title (OSC 2), made in
// bounded pieces so that a title of any length can be sent without memory
// that grows with it. POSIX only; no I/O.
#pragma once

#include "terminal_safe.h"
#include "text_charset.h"
#include "title_encoding.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class title_sequence_pieces
{
  public:
    // The title is UTF-8; the sequence is in charset, neutralised and
    // encoded as charset_encoder says.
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
    neutralised_pieces body_;
    std::optional<charset_encoder> encoder_;
    bool ascii_locale_;
    char piece_[piece_size + charset_encoder::look_ahead];
    // The body, with room before it for the sequence's start and after it for
    // its end, so that a title that fits one piece is one write: anything
    // else written to the terminal between two writes would break the
    // sequence.
    char out_[prefix.size() + charset_encoder::out_size_for(piece_size) + suffix.size()];
};

// The whole sequence at once.
std::string title_sequence(std::string_view title, const text_charset &charset);
