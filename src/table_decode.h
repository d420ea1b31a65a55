// Text in a character set of single bytes to UTF-8 through its byte_table,
// with fast paths tested against the plain loops at every level. No I/O.
#pragma once

#include <cstddef>
#include <string_view>

// What each byte of a character set of single bytes decodes to, where each
// byte stands for one character on its own and ASCII for itself.
struct byte_table {
    char utf8[256][4];
    unsigned char length[256]; // 0 for a byte that is no character
};

// The length of the ASCII that the `size` bytes at p start with. Sets
// carriage_return where that ASCII holds a CR, so that line ends need no
// search of their own; leaves it as it was otherwise.
std::size_t ascii_prefix(const char *p, std::size_t size, bool &carriage_return);

struct table_decoded {
    std::size_t read;    // input bytes decoded; < in.size() only where in[read] has no character
    std::size_t written; // bytes of UTF-8 written to out
};

// The fast path stores whole vectors, so it may write past `written`, but
// never past this.
constexpr std::size_t table_decode_room(std::size_t size)
{
    return 4 * size + 64;
}

// Decodes in to out, which has room for table_decode_room(in.size()) bytes
// and does not overlap in, up to the first byte that is no character. ASCII
// is taken to stand for itself, as make_byte_table makes sure it does.
table_decoded decode_by_table(const byte_table &table, std::string_view in, char *out);
