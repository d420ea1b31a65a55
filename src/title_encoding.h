// The title, from UTF-8 to the terminal's character set, through the C
// library's own converter, iconv. POSIX only; no I/O.
#pragma once

#include "iconv_converter.h"

#include <cstddef>
#include <string>
#include <string_view>

// Encodes a title free of controls from UTF-8 to a character set for a
// terminal, a piece at a time. A character, with what the set encodes as one
// with it (a letter and its combining mark), is shown as '?' where the set
// lacks it or its encoding holds a byte a terminal may obey.
class charset_encoder
{
  public:
    explicit charset_encoder(const char *charset);

    // The most a piece of so many bytes is encoded to.
    static constexpr std::size_t out_size_for(std::size_t text_size) { return 4 * text_size + 16; }
    // How far past a piece the encoder looks to see where it may end.
    static constexpr std::size_t look_ahead = 64;

    struct piece {
        std::size_t taken;   // bytes of text
        std::size_t written; // bytes of out
    };
    // Encodes a piece from the start of text, whole characters, of at most
    // `limit` bytes, ending where the set encodes nothing as one across its
    // end. Unless text is all that is left of the title, it holds the whole
    // characters of the look_ahead bytes beyond limit (up to 3 fewer bytes).
    // out has out_size_for(limit) bytes.
    piece encode(std::string_view text, std::size_t limit, char *out) const;

  private:
    struct encoded;
    encoded convert(std::string_view text) const;
    std::size_t convert_whole(std::string_view text, char *out, bool &held) const;
    std::size_t unit_length(std::string_view text, encoded &unit) const;
    piece encode_units(std::string_view text, std::size_t limit, char *out) const;
    bool is_safe(std::string_view bytes) const;

    iconv_converter cd_;
    std::string charset_;
    mutable int single_bytes_ = -1; // not known yet: only bytes from 0x80 ask
};
