// Text in the locale's character set, through the C library's own converter,
// iconv: it alone knows the character sets in which one byte sequence stands
// for two characters, or a letter waits to see whether a combining mark
// follows. POSIX only; no I/O.
#pragma once

#include "decoder.h"

#include <cstddef>
#include <iconv.h>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Owns one iconv conversion.
class converter
{
  public:
    converter() = default;
    converter(const char *to, const char *from);
    converter(const converter &) = delete;
    converter &operator=(const converter &) = delete;
    ~converter();
    bool ok() const { return cd_ != failed(); }
    // Why it could not be opened: errno from iconv_open.
    int error() const { return error_; }
    iconv_t get() const { return cd_; }
    void reset() const;

  private:
    static iconv_t failed() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t cd_ = failed();
    int error_ = 0;
};

struct byte_table; // table_decode.h

// Decodes text in a character set to UTF-8 a read at a time, through a
// table for a set of single bytes, or iconv; a character may be split
// between two reads.
class charset_decoder final : public text_decoder
{
  public:
    static constexpr std::size_t max_read = 256 << 10;

    // Throws std::runtime_error when the C library has no such converter.
    explicit charset_decoder(const char *charset);

    // Room is reserved once for twice the input, which the text fills only
    // as far as it goes, rather than doubled as it grows.
    void expect(std::size_t input_size) override;
    // In a character set of single bytes, straight in the text.
    std::span<char> room() override;
    std::size_t decode(std::size_t size, bool at_end) override;
    text_string take(std::size_t &first_carriage_return) override;
    const char *name() const override { return name_.c_str(); }

    // The most UTF-8 that so many bytes decode to, with what was held back:
    // one byte of TSCII is four characters, twelve bytes.
    static constexpr std::size_t room_for(std::size_t bytes) { return 16 * bytes + 64; }
    // The converter is given this much input at a time, with room_for it.
    static constexpr std::size_t slice = 4096;

    // Bytes that are elsewhere, a piece at a time, for the tests; then
    // finish(), at the end of the text, where a sequence left open is cut
    // off, and take().
    std::size_t decode(std::string_view piece);
    std::size_t finish();
    text_string take();
    // False where the text is sure to hold no CR.
    bool may_hold_carriage_return() const { return carriage_return_; }

  private:
    void decide();
    char *read_buffer(std::size_t size);
    std::size_t decode_read(std::size_t size);
    std::size_t decode_ascii(std::size_t size);
    std::size_t decode_with_table(std::size_t size);
    std::size_t decode_by_converter(std::string_view piece);
    std::size_t convert(const char *&in, std::size_t &in_left);
    void make_room(std::size_t room, std::size_t in_flight = 0);
    void reserve_as_read_so_far(std::size_t extra, std::size_t in_flight = 0);
    std::size_t step_room() const;

    static constexpr std::size_t max_pending = 32; // longer than any character
    // A read, and the letter before it that the converter may need again.
    static constexpr std::size_t scratch_size = max_read + 1;
    // Undecided until the size of the text, or its first read, shows
    // whether ASCII is worth passing by the converter.
    enum class decoding { undecided, ascii_so_far, by_table, by_converter };
    std::string charset_;
    std::string name_; // as a failure line shows it
    converter cd_;
    decoding decoding_ = decoding::undecided;
    const byte_table *table_ = nullptr;
    text_string text_; // decoded text, then spare room
    std::size_t used_ = 0;
    std::size_t read_ = 0;    // input bytes read
    std::size_t decoded_ = 0; // input bytes converted
    std::size_t expected_input_ = 0;
    bool estimated_ = false;
    char pending_[max_pending];
    std::size_t pending_size_ = 0;
    std::unique_ptr<char[]> scratch_;
    bool carriage_return_ = true; // seen, or not looked for
};

// Whether each byte of the set stands alone, none starting a longer sequence;
// without a converter to ask, assume so.
bool is_single_byte_charset(const char *charset);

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
    // end. Unless text is all that is left of the title, it holds look_ahead
    // bytes beyond limit. out has out_size_for(limit) bytes.
    piece encode(std::string_view text, std::size_t limit, char *out) const;

  private:
    struct encoded;
    encoded convert(std::string_view text) const;
    std::size_t convert_whole(std::string_view text, char *out, bool &held) const;
    std::size_t unit_length(std::string_view text, encoded &unit) const;
    piece encode_units(std::string_view text, std::size_t limit, char *out) const;
    bool is_safe(std::string_view bytes) const;

    converter cd_;
    std::string charset_;
    mutable int single_bytes_ = -1; // not known yet: only bytes from 0x80 ask
};
