// The version file's text, from its character set to UTF-8: through a table
// of what each byte stands for where each stands alone, else through the C
// library's own converter, iconv, which alone knows the sets in which one
// byte sequence stands for two characters, or a letter waits to see whether
// a combining mark follows. POSIX only; no I/O.
#pragma once

#include "decoder.h"
#include "iconv_converter.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

  private:
    std::size_t finish();
    void decide();
    char *read_buffer(std::size_t size);
    std::size_t decode_read(std::size_t size);
    std::size_t decode_ascii(std::size_t size);
    std::size_t decode_read_by_table(std::size_t size);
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
    iconv_converter cd_;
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
