// Text in a character set of single bytes to UTF-8 through its byte_table,
// with a fast path tested against the plain loop. No I/O.
#pragma once

#include "charset.h"
#include "simd.h"

#include <cstddef>
#include <string_view>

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
table_decoded decode_by_table(const byte_table &table, std::string_view in, char *out,
                              vector_instructions use = best_vector_instructions());
